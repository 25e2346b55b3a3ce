-- Optionally links a button to a live state (for example "spotify").
-- When that state changes, the phone updates the button without reloading.
ALTER TABLE buttons ADD COLUMN state_key TEXT;
