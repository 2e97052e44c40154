CREATE TABLE item_icons (
  item INT REFERENCES items,
  filename VARCHAR,
  data TEXT,
  PRIMARY KEY (item)
);
INSERT INTO item_icons (item, filename, data) SELECT idx, iconfilename, icondata FROM items WHERE iconfilename IS NOT NULL AND iconfilename<>'';
CREATE TEMPORARY TABLE items_old AS SELECT * FROM items;
DROP TABLE items;
CREATE TABLE items (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  externalid VARCHAR,
  title VARCHAR,
  artists VARCHAR,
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
  xmltype VARCHAR,
  xmldata TEXT,
  created TIMESTAMP
);
INSERT INTO items (idx, externalid, title, artists, type, duration, totalduration, fadeduration, amplification, pitch,
                   tempo, comment, endtype, color, xmltype, xmldata, created)
  SELECT idx, externalid, title, artists, type, duration, totalduration, fadeduration, amplification, pitch,
         tempo, comment, endtype, color, xmltype, xmldata, created FROM items_old;
DROP TABLE items_old;
CREATE TABLE subplaylists (
  idx INT,
  name VARCHAR,
  groupname VARCHAR,
  target_duration INT NOT NULL DEFAULT 3600,
  PRIMARY KEY (idx)
);
INSERT INTO subplaylists (idx, name, groupname, target_duration) SELECT idx, name, groupname, target_duration FROM playlist_categories;
DROP TABLE playlist_categories;
CREATE TEMPORARY TABLE playlist_old AS SELECT * FROM playlist;
DROP TABLE playlist;
CREATE TABLE playlist (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  slot DATETIME,
  pos INT,
  starttime DATETIME,
  item INT REFERENCES items,
  duration REAL DEFAULT NULL,
  xmltype VARCHAR DEFAULT NULL,
  xmldata TEXT DEFAULT NULL,
  timing VARCHAR DEFAULT NULL,
  fixtime TIME DEFAULT NULL,
  metadata VARCHAR DEFAULT NULL,
  PRIMARY KEY (station, subplaylist, slot, pos)
);
INSERT INTO playlist (station, subplaylist, slot, pos, starttime, item, duration, xmltype, xmldata, timing, fixtime, metadata)
  SELECT station, category, slot, pos, starttime, item, duration, xmltype, xmldata, timing, fixtime, metadata FROM playlist_old;
DROP TABLE playlist_old;
CREATE TEMPORARY TABLE template_assignment_old AS SELECT * FROM template_assignment;
DROP TABLE template_assignment;
CREATE TABLE template_assignment (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES templates,
  PRIMARY KEY (station, subplaylist, weekday, hour)
);
INSERT INTO template_assignment (station, subplaylist, weekday, hour, template)
  SELECT station, category, weekday, hour, template FROM template_assignment_old;
DROP TABLE template_assignment_old;
