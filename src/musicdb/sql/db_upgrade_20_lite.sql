DROP TABLE item_artists;
CREATE INDEX item_filenames_item ON item_filenames (item);
CREATE TEMPORARY TABLE items_old AS SELECT * FROM items;
DROP TABLE items;
CREATE TABLE items (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  externalid VARCHAR,
  title VARCHAR,
  artist VARCHAR,
  type VARCHAR,
  duration REAL,
  totalduration REAL DEFAULT NULL,
  fadeduration REAL,
  amplification REAL,
  pitch REAL,
  tempo REAL,
  comment TEXT,
  endtype VARCHAR,
  color VARCHAR,
  storage INT REFERENCES storages,
  filename VARCHAR,
  xmltype VARCHAR,
  xmldata TEXT,
  created TIMESTAMP,
  updated TIMESTAMP
);
INSERT INTO items (idx, externalid, title, artist, type, duration, totalduration, fadeduration, amplification, pitch,
                   tempo, comment, endtype, color, storage, filename, xmltype, xmldata, created)
  SELECT o.idx, o.externalid, o.title, o.artists, o.type, o.duration, o.totalduration, o.fadeduration, o.amplification,
         o.pitch, o.tempo, o.comment, o.endtype, o.color,
         (SELECT f.storage FROM item_filenames f WHERE f.item=o.idx ORDER BY f.rowid LIMIT 1),
         (SELECT f.filename FROM item_filenames f WHERE f.item=o.idx ORDER BY f.rowid LIMIT 1),
         o.xmltype, o.xmldata, o.created
  FROM items_old o;
DROP TABLE items_old;
DROP TABLE item_filenames;
CREATE TEMPORARY TABLE item_restrictions_old AS SELECT item, station, hours FROM item_restrictions;
DROP TABLE item_restrictions;
CREATE TABLE item_restrictions (
  item INT NOT NULL REFERENCES items,
  station INT NOT NULL REFERENCES stations,
  hours CHAR(168),
  not_before DATETIME,
  not_after DATETIME,
  PRIMARY KEY (item, station)
);
INSERT INTO item_restrictions (item, station, hours) SELECT item, station, hours FROM item_restrictions_old;
DROP TABLE item_restrictions_old;
CREATE TABLE artistgroups (
  idx INT NOT NULL,
  artist VARCHAR NOT NULL
);
