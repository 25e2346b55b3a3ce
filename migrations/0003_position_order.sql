-- The deck is always read in position order: an index on the ordering column spares a sort of every
-- row on each read.
CREATE INDEX IF NOT EXISTS pages_by_position ON pages (position);
CREATE INDEX IF NOT EXISTS buttons_by_position ON buttons (position);
