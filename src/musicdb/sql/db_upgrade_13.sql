ALTER TABLE templateitems ADD itemtype {IIF (SQLite, VARCHAR, PG, VARCHAR, NVARCHAR(32))};
ALTER TABLE templateitems ADD optional INT NOT NULL DEFAULT 0;
CREATE TABLE templateitem_attributes (
  template INT NOT NULL,
  pos INT NOT NULL,
  name {IIF (SQLite, VARCHAR, PG, VARCHAR, NVARCHAR(255))} NOT NULL,
  value {IIF (SQLite, VARCHAR, PG, VARCHAR, NVARCHAR(4000))}
);
