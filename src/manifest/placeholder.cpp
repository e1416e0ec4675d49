// Placeholder until the manifest lands.
