ALTER TABLE items ADD totalduration REAL DEFAULT NULL;
ALTER TABLE items ADD comment {IIF (SQLite, TEXT, PG, TEXT, NVARCHAR(MAX))};
CREATE TABLE item_cuemarkers (
  item INT NOT NULL REFERENCES items,
  type {IIF (SQLite, VARCHAR, PG, VARCHAR, NVARCHAR(32))} NOT NULL,
  value REAL NOT NULL,
  PRIMARY KEY (item, type)
);
CREATE TABLE item_cuedata (
  item INT NOT NULL REFERENCES items,
  class {IIF (SQLite, VARCHAR, PG, VARCHAR, NVARCHAR(255))} NOT NULL,
  xmldata {IIF (SQLite, TEXT, PG, TEXT, NVARCHAR(MAX))} NOT NULL
);
