CREATE TABLE config (name VARCHAR, value VARCHAR);
CREATE TABLE stations (idx SERIAL PRIMARY KEY, name VARCHAR NOT NULL);
CREATE TABLE items (idx SERIAL PRIMARY KEY, title VARCHAR, duration REAL, xmltype VARCHAR, xmldata TEXT, created TIMESTAMP);
CREATE TABLE playlist (station INT NOT NULL REFERENCES stations, slot TIMESTAMP, pos INT, item INT REFERENCES items, xmldata TEXT, PRIMARY KEY (station, slot, pos));
INSERT INTO config VALUES ('schemaversion', '3');
INSERT INTO stations VALUES (1, 'Default');
INSERT INTO items (idx, title, duration) VALUES (1, 'Café', 200.5);
