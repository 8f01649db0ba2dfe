// Anchors the schema object library while it has no generated sources.
