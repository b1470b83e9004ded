Cinematics = {}
for i = 1, 105 do Cinematics['s' .. i] = { totalTime = 0.2, {type = 'console', time = 0, cmd = 'rec ' .. i} } end
Cinematics[string.rep('n', 40)] = { totalTime = 1 }
Cinematics.endless = { totalTime = 1, {type = 'eval_script', time = 0, cmd = 'while true do end'} }
Cinematics.broken = { totalTime = 0.005 }
Cinematics.bad = { totalTime = 2, {type = 'dance', time = 0}, {time = 1}, {type = 'console', time = -1},
  {type = 'console', time = 1}, {type = 'console', time = 0.5}, {type = 'camera_anim', time = 1, file = 'x"\nquit'},
  {type = 'eval_script', time = 1}, {type = 'console', time = 1}, {type = 'camera_anim', time = 1} }
Cinematics.replay = { totalTime = 1, {type = 'console', time = 0, cmd = 'cinematics_play replay'},
  OnStart = function(self) Cinematics.replay = nil end }
