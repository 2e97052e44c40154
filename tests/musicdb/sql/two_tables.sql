CREATE TABLE first_table (a INT);

CREATE TABLE second_table (b INT);
