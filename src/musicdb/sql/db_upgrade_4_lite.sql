CREATE TEMPORARY TABLE playlist_old AS SELECT station, slot, pos, item FROM playlist;
DROP TABLE playlist;
CREATE TABLE playlist (
  station INT NOT NULL REFERENCES stations,
  slot DATETIME,
  pos INT,
  item INT REFERENCES items,
  duration REAL DEFAULT NULL,
  xmltype VARCHAR DEFAULT NULL,
  xmldata TEXT DEFAULT NULL,
  PRIMARY KEY (station, slot, pos)
);
INSERT INTO playlist (station, slot, pos, item) SELECT station, slot, pos, item FROM playlist_old;
DROP TABLE playlist_old;
DROP TABLE scratchpad_items;
DROP TABLE scratchpads;
