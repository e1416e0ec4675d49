// Placeholder until the theme engine lands.
