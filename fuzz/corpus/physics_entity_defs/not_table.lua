Def = "not a table"
