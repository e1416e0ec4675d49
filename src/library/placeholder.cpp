// Placeholder until the render driver lands.
