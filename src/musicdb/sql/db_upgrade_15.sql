ALTER TABLE items ADD fadeduration REAL;
ALTER TABLE items ADD endtype {IIF (SQLite, VARCHAR, PG, VARCHAR, NVARCHAR(32))};
ALTER TABLE items ADD color {IIF (SQLite, VARCHAR, PG, VARCHAR, CHAR(7))};
ALTER TABLE items ADD iconfilename {IIF (SQLite, VARCHAR, PG, VARCHAR, NVARCHAR(448))};
ALTER TABLE items ADD icondata {IIF (SQLite, TEXT, PG, TEXT, NVARCHAR(MAX))};
ALTER TABLE items ADD amplification REAL;
ALTER TABLE items ADD pitch REAL;
ALTER TABLE items ADD tempo REAL;
ALTER TABLE storages ADD importfolder {IIF (SQLite, VARCHAR, PG, VARCHAR, NVARCHAR(4000))};
