SystemExecFile('scripts/init.lua')
SystemExecFile('scripts/error.lua')
ExecScriptFile('scripts/nested.lua')
ExecScriptFile('scripts/binary.lua')
for _, n in ipairs(GetFileList('scripts/*.lua')) do print(n) end
print(loadfile('../DataSources.txt'))
print(loadfile('/etc/passwd'))
