CREATE TEMPORARY TABLE folder_config_old AS SELECT folder, station, name, value FROM folder_config;
DROP TABLE folder_config;
CREATE TABLE folder_config (
  folder INT REFERENCES folders,
  station INT NOT NULL REFERENCES stations,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (folder, station, name)
);
INSERT INTO folder_config (folder, station, name, value) SELECT folder, station, name, value FROM folder_config_old;
DROP TABLE folder_config_old;
