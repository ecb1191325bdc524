-- Korvessa Studio: each reader of a Korvessa virtual camera at a node of its own, and readers
-- kept while the camera service restarts (scripts/korvessa-camera-policy.lua beside this folder).
load_script("korvessa-camera-policy.lua")
