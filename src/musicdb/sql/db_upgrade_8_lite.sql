ALTER TABLE items ADD artists VARCHAR;
UPDATE items SET artists=(SELECT v.artists FROM itemview v WHERE v.idx=items.idx);
DROP VIEW itemview;
