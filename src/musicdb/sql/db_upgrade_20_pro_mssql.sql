DROP TABLE item_artists;
EXEC sp_rename @objname='items.artists', @newname='artist', @objtype='COLUMN';
ALTER TABLE items ADD updated DATETIME;
ALTER TABLE items ADD storage INT REFERENCES storages;
ALTER TABLE items ADD filename NVARCHAR(4000);
CREATE INDEX item_filenames_item ON item_filenames (item);
UPDATE items SET storage=f.storage, filename=f.filename
  FROM items JOIN (SELECT item, storage, filename, ROW_NUMBER() OVER (PARTITION BY item ORDER BY storage, filename) AS n
                   FROM item_filenames) f ON f.item=items.idx AND f.n=1;
DROP TABLE item_filenames;
ALTER TABLE item_restrictions ADD not_before DATETIME;
ALTER TABLE item_restrictions ADD not_after DATETIME;
CREATE TABLE artistgroups (
  idx INT NOT NULL,
  artist NVARCHAR(4000) NOT NULL
);
