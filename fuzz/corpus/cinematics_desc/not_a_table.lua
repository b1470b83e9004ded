Cinematics = 5
