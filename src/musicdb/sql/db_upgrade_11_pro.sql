DELETE FROM config WHERE name IS NULL;
ALTER TABLE config ALTER COLUMN name {IIF (PG, SET NOT NULL, NVARCHAR(255) NOT NULL)};
ALTER TABLE config ADD CONSTRAINT config_pkey PRIMARY KEY (name);
{IIF (MSSQL, IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name='playlist_stationitemslot') CREATE INDEX playlist_stationitemslot ON playlist (station, item, slot), ODBC, IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name='playlist_stationitemslot') CREATE INDEX playlist_stationitemslot ON playlist (station, item, slot), CREATE INDEX IF NOT EXISTS playlist_stationitemslot ON playlist (station, item, slot))};
