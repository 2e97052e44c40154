ALTER TABLE items ADD externalid {IIF (SQLite, VARCHAR, PG, VARCHAR, NVARCHAR(255))};
CREATE INDEX items_externalid ON items (externalid);
