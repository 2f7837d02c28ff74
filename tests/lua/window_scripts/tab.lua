-- Writes its environment and what it saw of its tab to the file named by its argument.
local n = __corvaso_native
local out = assert(io.open(arg[1], 'w'))
for _, name in ipairs{'CORVASO_SOCKET', 'CORVASO_SOCKET_PATH', 'CORVASO_TOKEN', 'CORVASO_TAB',
                      'CORVASO_STREAM_START', 'PYTHONPATH'} do
  out:write(name, '=', os.getenv(name) or '', '\n')
end
local tab = os.getenv('CORVASO_TAB')
local info = assert(n.rpc{op = 'info', tab = tab})
out:write('rows=', math.type(info.rows), '\n')
assert(n.rpc{op = 'send', tab = tab, text = 'echo from-lua-$((1+1))\r'})
local position = tonumber(os.getenv('CORVASO_STREAM_START'))
local seen = ''
for _ = 1, 200 do
  local part = assert(n.rpc{op = 'stream', tab = tab, position = position})
  seen = seen .. part.text
  position = part['end']
  if seen:find('from%-lua%-2') then break end
  n.sleep(25)
end
out:write('seen=', seen:find('from%-lua%-2') and 'yes' or 'no', '\n')
out:close()
print('script done')
