-- The usage log: one row per hand-out of time. The server writes the five
-- values by position: NULL (a new row number), the coded machine number, the
-- start and end of the grant (seconds since 1970-01-01 UTC) and the granted
-- seconds.
CREATE TABLE IF NOT EXISTS log (
    id       INTEGER PRIMARY KEY,
    machine  INTEGER NOT NULL,
    start    INTEGER NOT NULL,
    end      INTEGER NOT NULL,
    granted  INTEGER NOT NULL
);
