ai.Triggers = "not a table"
