CREATE TEMPORARY TABLE item_folders_old AS SELECT item, folder FROM item_folders;
DROP TABLE item_folders;
CREATE TABLE item_folders (
  item INT NOT NULL REFERENCES items,
  station INT NOT NULL REFERENCES stations,
  folder INT NOT NULL REFERENCES folders,
  PRIMARY KEY (item, station, folder)
);
INSERT INTO item_folders (item, station, folder)
  SELECT o.item, COALESCE((SELECT f.station FROM folders f WHERE f.idx=o.folder), 1), o.folder FROM item_folders_old o;
DROP TABLE item_folders_old;
