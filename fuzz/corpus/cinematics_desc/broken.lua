Cinematics = {
