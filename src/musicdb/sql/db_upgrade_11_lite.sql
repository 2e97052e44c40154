CREATE TEMPORARY TABLE config_old AS SELECT name, value FROM config;
DROP TABLE config;
CREATE TABLE config (
  name VARCHAR,
  value VARCHAR,
  PRIMARY KEY (name)
);
INSERT INTO config (name, value)
  SELECT name, value FROM config_old WHERE rowid IN (SELECT MAX(rowid) FROM config_old WHERE name IS NOT NULL GROUP BY name);
DROP TABLE config_old;
CREATE INDEX IF NOT EXISTS playlist_stationitemslot ON playlist (station, item, slot);
