DROP TABLE artists;
DROP TABLE IF EXISTS sequences;
DROP TABLE templateitem_attributes;
DROP TABLE templateitems;
CREATE TEMPORARY TABLE stations_old AS SELECT idx, name FROM stations;
DROP TABLE stations;
CREATE TABLE stations (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR NOT NULL
);
INSERT INTO stations (idx, name) SELECT idx, name FROM stations_old;
DROP TABLE stations_old;
CREATE TEMPORARY TABLE folders_old AS SELECT idx, parent, name, description FROM folders;
DROP TABLE folders;
CREATE TABLE folders (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INT DEFAULT NULL,
  name VARCHAR DEFAULT NULL,
  description TEXT
);
INSERT INTO folders (idx, parent, name, description) SELECT idx, parent, name, description FROM folders_old;
DROP TABLE folders_old;
CREATE TEMPORARY TABLE folder_config_old AS SELECT folder, station, name, value FROM folder_config WHERE folder IS NOT NULL;
DROP TABLE folder_config;
CREATE TABLE folder_config (
  folder INT NOT NULL REFERENCES folders,
  station INT REFERENCES stations,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (folder, station, name)
);
INSERT INTO folder_config (folder, station, name, value) SELECT folder, station, name, value FROM folder_config_old;
DROP TABLE folder_config_old;
CREATE TEMPORARY TABLE storages_old AS SELECT idx, name, description, defaultLocation, importfolder FROM storages;
DROP TABLE storages;
CREATE TABLE storages (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR,
  description VARCHAR,
  defaultLocation VARCHAR,
  importfolder VARCHAR
);
INSERT INTO storages (idx, name, description, defaultLocation, importfolder)
  SELECT idx, name, description, defaultLocation, importfolder FROM storages_old;
DROP TABLE storages_old;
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
  iconfilename VARCHAR,
  icondata TEXT,
  xmltype VARCHAR,
  xmldata TEXT,
  created TIMESTAMP
);
INSERT INTO items (idx, externalid, title, artists, type, duration, totalduration, fadeduration, amplification, pitch,
                   tempo, comment, endtype, color, iconfilename, icondata, xmltype, xmldata, created)
  SELECT idx, externalid, title, artists, type, duration, totalduration, fadeduration, amplification, pitch,
         tempo, comment, endtype, color, iconfilename, icondata, xmltype, xmldata, created FROM items_old;
DROP TABLE items_old;
CREATE TEMPORARY TABLE item_folders_old AS SELECT DISTINCT item, folder FROM item_folders;
DROP TABLE item_folders;
CREATE TABLE item_folders (
  item INT NOT NULL REFERENCES items,
  folder INT NOT NULL REFERENCES folders,
  PRIMARY KEY (item, folder)
);
INSERT INTO item_folders (item, folder) SELECT item, folder FROM item_folders_old;
DROP TABLE item_folders_old;
CREATE TEMPORARY TABLE item_attributes_old AS SELECT DISTINCT item, name, value FROM item_attributes;
DROP TABLE item_attributes;
CREATE TABLE item_attributes (
  item INT NOT NULL REFERENCES items,
  name VARCHAR NOT NULL,
  value VARCHAR
);
INSERT INTO item_attributes (item, name, value) SELECT item, name, value FROM item_attributes_old;
DROP TABLE item_attributes_old;
CREATE TEMPORARY TABLE playlist_old AS SELECT station, slot, pos, item, duration, xmltype, xmldata FROM playlist;
DROP TABLE playlist;
CREATE TABLE playlist (
  station INT NOT NULL REFERENCES stations,
  category INT NOT NULL DEFAULT 0,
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
  PRIMARY KEY (station, category, slot, pos)
);
INSERT INTO playlist (station, slot, pos, item, duration, xmltype, xmldata)
  SELECT station, slot, pos, item, duration, xmltype, xmldata FROM playlist_old;
DROP TABLE playlist_old;
CREATE TEMPORARY TABLE templates_old AS SELECT idx, name, description FROM templates;
DROP TABLE templates;
CREATE TABLE templates (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR,
  description VARCHAR,
  xmldata TEXT
);
INSERT INTO templates (idx, name, description) SELECT idx, name, description FROM templates_old;
DROP TABLE templates_old;
CREATE TEMPORARY TABLE template_assignment_old AS SELECT station, weekday, hour, template FROM template_assignment;
DROP TABLE template_assignment;
CREATE TABLE template_assignment (
  station INT NOT NULL REFERENCES stations,
  category INT NOT NULL DEFAULT 0,
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES templates,
  PRIMARY KEY (station, category, weekday, hour)
);
INSERT INTO template_assignment (station, weekday, hour, template) SELECT station, weekday, hour, template FROM template_assignment_old;
DROP TABLE template_assignment_old;
CREATE TABLE playlist_categories (
  idx INT,
  name VARCHAR,
  groupname VARCHAR,
  target_duration INT NOT NULL DEFAULT 3600,
  PRIMARY KEY (idx)
);
CREATE TEMPORARY TABLE playlistlog_old AS SELECT starttime, station, item, uniqueid, duration, info FROM playlistlog;
DROP TABLE playlistlog;
CREATE TABLE playlistlog (
  starttime TIMESTAMP NOT NULL,
  station INT REFERENCES stations,
  studio VARCHAR,
  item INT NOT NULL REFERENCES items,
  uniqueid VARCHAR,
  duration FLOAT,
  info VARCHAR
);
INSERT INTO playlistlog (starttime, station, item, uniqueid, duration, info)
  SELECT starttime, station, item, uniqueid, duration, info FROM playlistlog_old;
DROP TABLE playlistlog_old;
