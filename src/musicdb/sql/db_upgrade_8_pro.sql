ALTER TABLE items ADD artists {IIF (PG, VARCHAR, NVARCHAR(4000))};
UPDATE items SET artists=(SELECT v.artists FROM itemview v WHERE v.idx=items.idx);
DROP VIEW itemview;
DROP AGGREGATE IF EXISTS artists_concat{IIF (PG, (VARCHAR), )};
DROP FUNCTION IF EXISTS artists_concat_step{IIF (PG, (VARCHAR, VARCHAR), )};
