DELETE FROM items WHERE deleted<>0;
DELETE FROM itemartists WHERE item NOT IN (SELECT idx FROM items);
DELETE FROM filenames WHERE item NOT IN (SELECT idx FROM items);
DELETE FROM itemfolders WHERE item NOT IN (SELECT idx FROM items);
DELETE FROM itemattributes WHERE item NOT IN (SELECT idx FROM items);
DELETE FROM playlist WHERE item NOT IN (SELECT idx FROM items);
DELETE FROM scratchpad_items WHERE item NOT IN (SELECT idx FROM items);
DROP VIEW itemview;
CREATE TEMPORARY TABLE items_old AS SELECT idx, title, duration, created FROM items;
DROP TABLE items;
CREATE TABLE items (
  idx INTEGER PRIMARY KEY,
  title VARCHAR,
  duration REAL,
  xmltype VARCHAR,
  xmldata TEXT,
  created TIMESTAMP
);
INSERT INTO items (idx, title, duration, created) SELECT idx, title, duration, created FROM items_old;
DROP TABLE items_old;
CREATE TABLE item_artists (
  item INT NOT NULL REFERENCES items,
  pos INT NOT NULL,
  artist VARCHAR NOT NULL,
  PRIMARY KEY (item, pos)
);
INSERT INTO item_artists (item, pos, artist)
  SELECT a.item, (SELECT COUNT(*) FROM itemartists b WHERE b.item=a.item AND b.rowid<a.rowid), r.name
  FROM itemartists a JOIN artists r ON r.idx=a.artist;
DROP TABLE itemartists;
CREATE INDEX item_artists_item ON item_artists (item);
CREATE INDEX item_artists_artist ON item_artists (artist);
DROP TABLE templates;
CREATE TABLE templates (
  idx INTEGER PRIMARY KEY,
  name VARCHAR,
  description VARCHAR
);
CREATE TABLE templateitems (
  template INT NOT NULL REFERENCES templates,
  pos INT NOT NULL,
  folder VARCHAR,
  fixed INT NOT NULL DEFAULT 0,
  PRIMARY KEY (template, pos)
);
CREATE VIEW itemview AS
  SELECT i.idx AS idx, i.title AS title, i.duration AS duration,
         (SELECT group_concat(a.artist, '/') FROM (SELECT artist FROM item_artists WHERE item=i.idx ORDER BY pos) a) AS artists
  FROM items i;
ALTER TABLE filenames RENAME TO item_filenames;
ALTER TABLE itemfolders RENAME TO item_folders;
ALTER TABLE itemattributes RENAME TO item_attributes;
CREATE INDEX item_attributes_item ON item_attributes (item);
DROP TABLE station_attributes;
CREATE TABLE folder_config (
  folder INT NOT NULL REFERENCES folders,
  station INT NOT NULL REFERENCES stations,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (folder, station, name)
);
CREATE TABLE template_assignment (
  station INT NOT NULL REFERENCES stations,
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES templates,
  PRIMARY KEY (station, weekday, hour)
);
