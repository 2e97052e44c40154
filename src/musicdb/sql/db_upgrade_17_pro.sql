DROP TABLE artists;
DROP TABLE templateitem_attributes;
DROP TABLE templateitems;
ALTER TABLE templates ADD xmldata {IIF (PG, TEXT, NVARCHAR(MAX))};
ALTER TABLE playlist ADD category INT NOT NULL DEFAULT 0;
ALTER TABLE playlist DROP CONSTRAINT playlist_pkey;
ALTER TABLE playlist ADD CONSTRAINT playlist_pkey PRIMARY KEY (station, category, slot, pos);
ALTER TABLE playlist ADD starttime {IIF (PG, TIMESTAMP, DATETIME)};
ALTER TABLE playlist ADD timing {IIF (PG, VARCHAR, NVARCHAR(32))} DEFAULT NULL;
ALTER TABLE playlist ADD fixtime {IIF (PG, TIME, DATETIME)} DEFAULT NULL;
ALTER TABLE playlist ADD metadata {IIF (PG, VARCHAR, NVARCHAR(MAX))} DEFAULT NULL;
ALTER TABLE template_assignment ADD category INT NOT NULL DEFAULT 0;
ALTER TABLE template_assignment DROP CONSTRAINT template_assignment_pkey;
ALTER TABLE template_assignment ADD CONSTRAINT template_assignment_pkey PRIMARY KEY (station, category, weekday, hour);
CREATE TABLE playlist_categories (
  idx INT,
  name {IIF (PG, VARCHAR, NVARCHAR(255))},
  groupname {IIF (PG, VARCHAR, NVARCHAR(255))},
  target_duration INT NOT NULL DEFAULT 3600,
  CONSTRAINT subplaylists_pkey PRIMARY KEY (idx)
);
ALTER TABLE playlistlog ADD studio {IIF (PG, VARCHAR, NVARCHAR(255))};
ALTER TABLE item_attributes DROP COLUMN station;
DELETE FROM item_folders WHERE station<>(SELECT MIN(f.station) FROM item_folders f WHERE f.item=item_folders.item AND f.folder=item_folders.folder);
ALTER TABLE item_folders DROP CONSTRAINT item_folders_pkey;
ALTER TABLE item_folders DROP COLUMN station;
ALTER TABLE item_folders ADD CONSTRAINT item_folders_pkey PRIMARY KEY (item, folder);
ALTER TABLE folders DROP COLUMN station;
DELETE FROM folder_config WHERE folder IS NULL;
ALTER TABLE folder_config DROP CONSTRAINT folder_config_pkey;
ALTER TABLE folder_config ALTER COLUMN station {IIF (PG, DROP NOT NULL, INT NULL)};
ALTER TABLE folder_config ADD CONSTRAINT folder_config_folder_station_name_key UNIQUE (folder, station, name);
