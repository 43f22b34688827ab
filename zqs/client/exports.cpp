// Exported functions of the terminal library.
