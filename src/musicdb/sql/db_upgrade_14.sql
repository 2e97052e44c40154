CREATE TABLE playlist_attributes (
  station INT NOT NULL REFERENCES stations,
  slot {IIF (SQLite, TIMESTAMP, PG, TIMESTAMP, DATETIME)} NOT NULL,
  name {IIF (SQLite, VARCHAR, PG, VARCHAR, NVARCHAR(255))} NOT NULL,
  value {IIF (SQLite, VARCHAR, PG, VARCHAR, NVARCHAR(4000))},
  PRIMARY KEY (station, slot, name)
);
CREATE TABLE item_containercontent (
  item INT NOT NULL REFERENCES items,
  pos INT NOT NULL,
  subitem INT REFERENCES items,
  xmldata {IIF (SQLite, TEXT, PG, TEXT, NVARCHAR(MAX))} DEFAULT NULL,
  PRIMARY KEY (item, pos)
);
CREATE INDEX item_containercontent_subitem ON item_containercontent (subitem);
