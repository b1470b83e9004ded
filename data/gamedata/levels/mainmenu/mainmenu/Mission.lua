-- The main menu's level: nothing happens in it.
Mission = {}
