Physics = "nothing"
