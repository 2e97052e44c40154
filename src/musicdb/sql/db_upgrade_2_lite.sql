ALTER TABLE playlist ADD xmldata TEXT;
ALTER TABLE scratchpad_items ADD xmldata TEXT;
CREATE INDEX items_deleted ON items (deleted);
CREATE INDEX itemartists_item ON itemartists (item);
