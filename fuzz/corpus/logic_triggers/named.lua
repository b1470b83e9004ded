ai.Triggers = { Gate = {}, Finish = { size = 4 }, [7] = {}, [1.5] = {} }
