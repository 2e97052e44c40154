CREATE TABLE playlistlog (
  starttime {IIF (SQLite, TIMESTAMP, PG, TIMESTAMP, DATETIME)} NOT NULL,
  station INT REFERENCES stations,
  item INT NOT NULL REFERENCES items,
  uniqueid {IIF (SQLite, VARCHAR, PG, VARCHAR, NVARCHAR(255))},
  duration FLOAT,
  info {IIF (SQLite, VARCHAR, PG, VARCHAR, NVARCHAR(4000))}
);
CREATE INDEX playlistlog_station ON playlistlog (station);
CREATE INDEX playlistlog_item ON playlistlog (item);
