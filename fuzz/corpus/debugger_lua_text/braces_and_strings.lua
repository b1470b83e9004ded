f(a[g(1)], b)
(]
--[[ end
function ]] x = [==[ do ]==] "end" 'then'
repeat until {
