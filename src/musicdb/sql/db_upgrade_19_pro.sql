CREATE TABLE item_icons (
  item INT REFERENCES items,
  filename {IIF (PG, VARCHAR, NVARCHAR(448))},
  data {IIF (PG, TEXT, NVARCHAR(MAX))},
  PRIMARY KEY (item)
);
INSERT INTO item_icons (item, filename, data) SELECT idx, iconfilename, icondata FROM items WHERE iconfilename IS NOT NULL AND iconfilename<>'';
ALTER TABLE items DROP COLUMN iconfilename;
ALTER TABLE items DROP COLUMN icondata;
{IIF (PG, ALTER TABLE playlist_categories RENAME TO subplaylists, EXEC('sp_rename @objname=''playlist_categories'', @newname=''subplaylists'''))};
{IIF (PG, ALTER TABLE playlist RENAME COLUMN category TO subplaylist, EXEC('sp_rename @objname=''playlist.category'', @newname=''subplaylist'', @objtype=''COLUMN'''))};
{IIF (PG, ALTER TABLE template_assignment RENAME COLUMN category TO subplaylist, EXEC('sp_rename @objname=''template_assignment.category'', @newname=''subplaylist'', @objtype=''COLUMN'''))};
