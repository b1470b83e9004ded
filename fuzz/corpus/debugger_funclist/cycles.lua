local a = {} local b = { a = a } a.b = b for i = 1, 10 do a[i] = b b[i] = a end a.f = function() end
