CREATE TABLE config (
  name VARCHAR,
  value VARCHAR,
  PRIMARY KEY (name)
);

CREATE TABLE stations (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR NOT NULL
);

CREATE TABLE station_config (
  station INT NOT NULL REFERENCES stations,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (station, name)
);

CREATE TABLE folders (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INT DEFAULT NULL,
  name VARCHAR DEFAULT NULL,
  description TEXT
);

CREATE TABLE folder_config (
  folder INT NOT NULL REFERENCES folders,
  station INT REFERENCES stations,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (folder, station, name)
);

CREATE TABLE storages (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR,
  description VARCHAR,
  defaultLocation VARCHAR,
  importfolder VARCHAR
);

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

CREATE TABLE item_folders (
  item INT NOT NULL REFERENCES items,
  folder INT NOT NULL REFERENCES folders,
  PRIMARY KEY (item, folder)
);

CREATE TABLE item_attributes (
  item INT NOT NULL REFERENCES items,
  name VARCHAR NOT NULL,
  value VARCHAR
);

CREATE TABLE item_cuemarkers (
  item INT NOT NULL REFERENCES items,
  type VARCHAR NOT NULL,
  value REAL NOT NULL,
  PRIMARY KEY (item, type)
);

CREATE TABLE item_cuedata (
  item INT NOT NULL REFERENCES items,
  class VARCHAR NOT NULL,
  xmldata TEXT NOT NULL
);

CREATE TABLE item_containercontent (
  item INT NOT NULL REFERENCES items,
  pos INT NOT NULL,
  subitem INT REFERENCES items,
  xmldata TEXT DEFAULT NULL,
  PRIMARY KEY (item, pos)
);

CREATE TABLE item_icons (
  item INT REFERENCES items,
  filename VARCHAR,
  data TEXT,
  PRIMARY KEY (item)
);

CREATE TABLE item_restrictions (
  item INT NOT NULL REFERENCES items,
  station INT NOT NULL REFERENCES stations,
  hours CHAR(168),
  not_before DATETIME,
  not_after DATETIME,
  PRIMARY KEY (item, station)
);

CREATE TABLE item_campaigns (
  item INT NOT NULL REFERENCES items,
  campaign INT NOT NULL,
  description VARCHAR,
  pos VARCHAR(32),
  priority INT NOT NULL DEFAULT 0,
  reminder INT REFERENCES items,
  not_before DATETIME,
  not_after DATETIME,
  enabled INT NOT NULL DEFAULT 1,
  PRIMARY KEY (item, campaign)
);

CREATE TABLE item_campaign_stations (
  item INT NOT NULL,
  campaign INT NOT NULL,
  station INT NOT NULL REFERENCES stations,
  PRIMARY KEY (item, campaign, station),
  FOREIGN KEY (item, campaign) REFERENCES item_campaigns (item, campaign)
);

CREATE TABLE item_campaign_regions (
  item INT NOT NULL,
  campaign INT NOT NULL,
  region INT NOT NULL,
  PRIMARY KEY (item, campaign, region),
  FOREIGN KEY (item, campaign) REFERENCES item_campaigns (item, campaign)
);

CREATE TABLE item_campaign_entries (
  item INT NOT NULL,
  campaign INT NOT NULL,
  weekday INT NOT NULL,
  hour INT NOT NULL,
  block INT NOT NULL,
  PRIMARY KEY (item, campaign, weekday, hour, block),
  FOREIGN KEY (item, campaign) REFERENCES item_campaigns (item, campaign)
);

CREATE TABLE artistgroups (
  idx INT NOT NULL,
  artist VARCHAR NOT NULL
);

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

CREATE TABLE playlist_attributes (
  station INT NOT NULL REFERENCES stations,
  slot TIMESTAMP NOT NULL,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (station, slot, name)
);

CREATE TABLE subplaylists (
  idx INT,
  name VARCHAR,
  groupname VARCHAR,
  target_duration INT NOT NULL DEFAULT 3600,
  PRIMARY KEY (idx)
);

CREATE TABLE templates (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR,
  description VARCHAR,
  xmldata TEXT
);

CREATE TABLE musictemplates (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR,
  description VARCHAR,
  xmldata TEXT
);

CREATE TABLE transitiontemplates (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR,
  description VARCHAR,
  xmldata TEXT
);

CREATE TABLE template_assignment (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES templates,
  PRIMARY KEY (station, subplaylist, weekday, hour)
);

CREATE TABLE musictemplate_assignment (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES musictemplates,
  PRIMARY KEY (station, subplaylist, weekday, hour)
);

CREATE TABLE transitiontemplate_assignment (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES transitiontemplates,
  PRIMARY KEY (station, subplaylist, weekday, hour)
);

CREATE TABLE playlistlog (
  starttime TIMESTAMP NOT NULL,
  station INT REFERENCES stations,
  studio VARCHAR,
  item INT NOT NULL REFERENCES items,
  uniqueid VARCHAR,
  duration FLOAT,
  info VARCHAR
);
