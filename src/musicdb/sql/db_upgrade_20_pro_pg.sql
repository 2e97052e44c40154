DROP TABLE item_artists;
ALTER TABLE items RENAME COLUMN artists TO artist;
ALTER TABLE items ADD updated TIMESTAMP;
ALTER TABLE items ADD storage INT REFERENCES storages;
ALTER TABLE items ADD filename VARCHAR;
CREATE INDEX item_filenames_item ON item_filenames (item);
UPDATE items SET storage=f.storage, filename=f.filename
  FROM (SELECT DISTINCT ON (item) item, storage, filename FROM item_filenames ORDER BY item, ctid) f
  WHERE f.item=items.idx;
DROP TABLE item_filenames;
ALTER TABLE item_restrictions ADD not_before TIMESTAMP;
ALTER TABLE item_restrictions ADD not_after TIMESTAMP;
CREATE TABLE artistgroups (
  idx INT NOT NULL,
  artist VARCHAR NOT NULL
);
