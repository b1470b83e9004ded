PlayerStats = 5
