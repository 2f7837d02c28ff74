-- SyncTERM's Lua scripting globals (send, expect, screen, input, bbs, ...) over the
-- automation API, so dialing-entry scripts written for SyncTERM run unchanged.
local corvaso = require('corvaso')
local native = __corvaso_native
if type(native) ~= 'table' then
  error("Use Corvaso Terminal's bundled Lua runner", 0)
end
local rpc = corvaso.rpc

local tab = os.getenv('CORVASO_TAB')
if tab == nil or tab == '' then
  tab = rpc('info', 'active').id
end
local cp437 = rpc('config.get', tab, { key = 'encoding' }).value == 'CP437'

-- Code page 437's characters for the bytes 128 to 255, back to their bytes.
local reverse = {}
do
  local high = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
  }
  for index, codePoint in ipairs(high) do
    reverse[codePoint] = string.char(127 + index)
  end
end

local function toCp437(text)
  if not text:find('[\128-\255]') then
    return text
  end
  local out = {}
  for _, codePoint in utf8.codes(text, true) do
    if codePoint < 128 then
      out[#out + 1] = string.char(codePoint)
    else
      out[#out + 1] = reverse[codePoint] or '?'
    end
  end
  return table.concat(out)
end

-- Reader state.
local position = tonumber(os.getenv('CORVASO_STREAM_START') or '') or rpc('info', tab).streamEnd
local pending = ''
local rawMode = false
local defaultTimeout = 30
local triggers = {}
local nextId = 1
local scan = ''
local fetches = 0
local gone = false

-- The unfinished escape sequence at the end of `text`, held back for the next fetch.
local function heldTail(text)
  local last = nil
  local from = 1
  while true do
    local found = text:find('\27', from, true)
    if not found then break end
    last = found
    from = found + 1
  end
  if not last then return '' end
  local tail = text:sub(last)
  if #tail >= 64 then return '' end
  if tail == '\27' or tail:match('^\27%[[\48-\63]*[\32-\47]*$') or tail == '\27(' or tail == '\27)'
      or (tail:sub(1, 2) == '\27]' and not tail:find('\7', 1, true)) then
    return tail
  end
  return ''
end

local function utf16Length(text)
  local units = 0
  for _, codePoint in utf8.codes(text, true) do
    units = units + (codePoint >= 0x10000 and 2 or 1)
  end
  return units
end

local function clean(text)
  text = native.strip(text)
  text = text:gsub('\27[()][%w]', '')
  text = text:gsub('\27[%w=><78]', '')
  text = text:gsub('[\0-\7\11\12\14-\31]', '')
  return text
end

local function findIn(text, pattern, mode)
  if mode == 'lua' then
    local results = { text:find(pattern) }
    if results[1] == nil then return nil end
    local first, last = results[1], results[2]
    return first, last, { table.unpack(results, 3) }
  elseif mode == 'regex' then
    local results = { native.regex_find(text, pattern) }
    if results[1] == nil then return nil end
    return results[1], results[2], { table.unpack(results, 3) }
  end
  local first, last = text:find(pattern, 1, true)
  if first == nil then return nil end
  return first, last, {}
end

local function runTriggers(text)
  if #triggers == 0 then return end
  scan = (scan .. text):sub(-4096)
  local matched = true
  while matched do
    matched = false
    for _, trigger in ipairs(triggers) do
      local first, last, captures = findIn(scan, trigger.text, trigger.mode)
      -- An empty match uses nothing up and would match forever: it counts as none.
      if first ~= nil and last >= first then
        local text = scan:sub(first, last)
        scan = scan:sub(last + 1)
        trigger.fn(text, table.unpack(captures))
        matched = true
        break
      end
    end
  end
end

local function fetch()
  local reply = rpc('stream', tab, { position = position })
  local text = reply.text
  if text == nil or text == '' then return false end
  local tail = rawMode and '' or heldTail(text)
  position = reply['end'] - utf16Length(tail)
  if #tail == #text then return false end
  text = text:sub(1, #text - #tail)
  if not rawMode then text = clean(text) end
  if cp437 then text = toCp437(text) end
  pending = pending .. text
  if #pending > 1000000 then pending = pending:sub(-500000) end
  fetches = fetches + 1
  runTriggers(text)
  return true
end

local function connectionOpen()
  if rpc('info', tab).active then return true end
  if gone then
    io.stdout:write('Connection closed - script stopped.\n')
    io.stdout:flush()
    os.exit(0)
  end
  gone = true
  return false
end

local function pause(seconds)
  if seconds < 0 then seconds = 0 end
  local ok, message = native.sleep(seconds * 1000)
  if ok == nil then error(message, 0) end
end

local function wait(check, timeout)
  if timeout == nil then timeout = defaultTimeout elseif timeout == false then timeout = 0 end
  local deadline = timeout > 0 and native.now() + timeout or nil
  while true do
    fetch()
    local results = table.pack(check())
    if results[1] ~= nil then return table.unpack(results, 1, results.n) end
    if not connectionOpen() then
      fetch()
      results = table.pack(check())
      if results[1] ~= nil then return table.unpack(results, 1, results.n) end
      return nil, 'disconnected'
    end
    if deadline and native.now() >= deadline then return nil, 'timeout' end
    pause(0.03)
  end
end

local function expectArguments(...)
  local arguments = table.pack(...)
  local count = arguments.n
  local timeout
  if count > 0 and (type(arguments[count]) == 'number' or arguments[count] == false) then
    timeout = arguments[count]
    count = count - 1
  end
  local list
  if count == 1 and type(arguments[1]) == 'table' then
    list = arguments[1]
  else
    list = { table.unpack(arguments, 1, count) }
  end
  if #list == 0 then error('expect needs at least one string', 3) end
  return list, timeout
end

local function expecter(mode)
  return function(...)
    local list, timeout = expectArguments(...)
    return wait(function()
      local bestIndex, bestFirst, bestLast, bestCaptures
      for index, text in ipairs(list) do
        local first, last, captures = findIn(pending, text, mode)
        if first ~= nil and (bestFirst == nil or first < bestFirst) then
          bestIndex, bestFirst, bestLast, bestCaptures = index, first, last, captures
        end
      end
      if bestIndex == nil then return nil end
      local matchedText = pending:sub(bestFirst, bestLast)
      before = pending:sub(1, bestFirst - 1)
      matched = matchedText
      pending = pending:sub(bestLast + 1)
      return bestIndex, matchedText, table.unpack(bestCaptures)
    end, timeout)
  end
end

expect = expecter('plain')
expect_pattern = expecter('lua')
expect_regex = expecter('regex')
waitfor = expect
function must_expect(...)
  local results = table.pack(expect(...))
  if results[1] == nil then error('must_expect: ' .. tostring(results[2]), 2) end
  return table.unpack(results, 1, results.n)
end

function readline(timeout)
  return wait(function()
    local newline = pending:find('\n', 1, true)
    if not newline then return nil end
    local line = pending:sub(1, newline - 1):gsub('\r', '')
    pending = pending:sub(newline + 1)
    return line
  end, timeout)
end

function quiet(seconds, timeout)
  seconds = seconds or 1
  local changed = native.now()
  local seen = fetches
  return wait(function()
    if fetches ~= seen then
      seen = fetches
      changed = native.now()
    end
    if native.now() - changed >= seconds then return true end
    return nil
  end, timeout)
end

function sleep(seconds)
  seconds = seconds or 0
  local started = native.now()
  while native.now() - started < seconds do
    fetch()
    if gone then connectionOpen() end
    pause(math.min(0.03, seconds - (native.now() - started)))
  end
end

function idle()
  while connectionOpen() do
    fetch()
    pause(0.05)
  end
  fetch()
end

function set_timeout(seconds)
  defaultTimeout = seconds or 0
end

function on(text, fn, mode)
  local id = nextId
  nextId = nextId + 1
  triggers[#triggers + 1] = { id = id, text = text, fn = fn, mode = mode or 'plain' }
  return id
end

function off(id)
  for index, trigger in ipairs(triggers) do
    if trigger.id == id then
      table.remove(triggers, index)
      return true
    end
  end
  return false
end

function send(...)
  local bytes = table.concat({ ... })
  if bytes ~= '' then
    rpc('send.bytes', tab, { base64 = native.base64(bytes) })
  end
end

function sendln(...)
  send(table.concat({ ... }) .. '\r')
end

function screen(row)
  if math.type(row) == nil then return nil end
  local rows = rpc('info', tab).rows
  if row < 1 or row > rows then return nil end
  local columns = rpc('info', tab).columns
  local text = rpc('screen.region', tab, { top = row, left = 1, bottom = row, right = columns }).text
  text = text:gsub('%s+$', '')
  return cp437 and toCp437(text) or text
end

function screen_size()
  local info = rpc('info', tab)
  return math.tointeger(info.columns), math.tointeger(info.rows)
end

function cursor()
  local info = rpc('info', tab)
  return math.tointeger(info.column), math.tointeger(info.row)
end

function buffer()
  fetch()
  return pending
end

function clear()
  pending = ''
end

function raw(flag)
  rawMode = not not flag
end

function connected()
  return connectionOpen()
end

function disconnect()
  rpc('disconnect', tab)
end

function quit()
  rpc('disconnect', tab)
  os.exit(0)
end

function now()
  return native.now()
end

local answers = type(syncterm_answers) == 'table' and syncterm_answers or nil
local function answer(kind)
  local list = answers and answers[kind]
  if type(list) ~= 'table' or #list == 0 then return false, nil end
  return true, table.remove(list, 1)
end

function message(text)
  if answer('message') then return end
  rpc('dialog.message', nil, { message = tostring(text), title = 'Script' })
end

function input(title, default, hidden)
  local preset, value = answer('input')
  if preset then
    if value == false then return nil end
    if value == '' then return default or '' end
    return value
  end
  local result = rpc('dialog.prompt', nil, { message = tostring(title), title = 'Script', default = default or '',
                                             password = hidden and true or false })
  if result.cancelled then return nil end
  return result.text
end

function confirm(question)
  local preset, value = answer('confirm')
  if preset then return not not value end
  return rpc('dialog.confirm', nil, { message = tostring(question), title = 'Script' }).yes
end

function log(...)
  local parts = table.pack(...)
  for index = 1, parts.n do parts[index] = tostring(parts[index]) end
  io.stdout:write(table.concat(parts, ' ', 1, parts.n), '\n')
  io.stdout:flush()
end
print = log

regex = {
  find = function(s, re, init) return native.regex_find(s, re, init) end,
  match = function(s, re, init)
    local results = table.pack(native.regex_find(s, re, init))
    if results[1] == nil then return nil end
    if results.n <= 2 then return s:sub(results[1], results[2]) end
    return table.unpack(results, 3, results.n)
  end,
}

local function option(key)
  return rpc('config.get', tab, { key = key }).value
end
local port = option('port')
if type(port) ~= 'number' or math.tointeger(port) == nil then
  port = option('port')
end
bbs = {
  name = option('name'),
  address = option('host'),
  port = math.tointeger(port) or port,
  user = option('username'),
  conn_type = option('protocol'),
}
script_path = arg and arg[0]
before = nil
matched = nil

return { loaded = true }
