ALTER TABLE item_folders ADD station INT NULL;
UPDATE item_folders SET station=COALESCE((SELECT f.station FROM folders f WHERE f.idx=item_folders.folder), 1);
ALTER TABLE item_folders ALTER COLUMN station {IIF (PG, SET NOT NULL, INT NOT NULL)};
ALTER TABLE item_folders DROP CONSTRAINT item_folders_pkey;
ALTER TABLE item_folders ADD CONSTRAINT item_folders_pkey PRIMARY KEY (item, station, folder);
