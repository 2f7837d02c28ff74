-- The automation module: an object model of the terminal program over its API.
-- Every property read and method call is one request; nothing is cached but the
-- script's own tab object and each screen's wait state.
local native = __corvaso_native
if type(native) ~= 'table' then
  error("Use Corvaso Terminal's bundled Lua runner", 0)
end

local M = {}

-- Sends one request; a failure is raised where the module function that sent it stands.
local function rpc(op, tab, values)
  values = values or {}
  values.op = op
  values.tab = tab
  local result, message = native.rpc(values)
  if result == nil then
    error('CorvasoError: ' .. tostring(message), 2)
  end
  return result
end
M.rpc = rpc

function M.read_file(path)
  local bytes, message = native.read_file(path)
  if bytes == nil then
    error('CorvasoError: ' .. tostring(message), 2)
  end
  return bytes
end

function M.write_file(path, bytes)
  local ok, message = native.write_file(path, bytes)
  if ok == nil then
    error('CorvasoError: ' .. tostring(message), 2)
  end
  return true
end

-- A property object: getters and setters by key, methods for everything else.
local function object(getters, setters, methods)
  return setmetatable({}, {
    __index = function(_, key)
      local getter = getters[key]
      if getter then
        return getter()
      end
      return methods[key]
    end,
    __newindex = function(_, key, value)
      local setter = setters[key]
      if not setter then
        error('Unknown or read-only property: ' .. tostring(key), 2)
      end
      setter(value)
    end,
  })
end

-- Raised at the caller of the function that checks.
local function refuse(message)
  error(message, 3)
end

local function checkTimeout(timeout)
  if timeout == nil then
    return 0
  end
  if type(timeout) ~= 'number' or timeout ~= timeout or timeout < 0 or timeout == math.huge then
    refuse('Timeout must be finite and nonnegative')
  end
  return timeout
end

local function now()
  return native.now()
end

local function pause()
  native.sleep(25)
end

local newTab

local function newScreen(id, startPosition)
  local state = { IgnoreCase = false, IgnoreEscape = false, MatchIndex = 0, position = startPosition }

  local function info()
    return rpc('info', id)
  end

  local function mark()
    if state.position == nil then
      state.position = info().streamEnd
    end
  end

  local function patternList(patterns)
    if type(patterns) == 'string' then
      patterns = { patterns }
    end
    if type(patterns) ~= 'table' or #patterns < 1 then
      error('Provide one or more prompt strings', 4)
    end
    for _, pattern in ipairs(patterns) do
      if type(pattern) ~= 'string' or pattern == '' then
        error('Prompt strings must not be empty', 4)
      end
    end
    return patterns
  end

  local function wait(patterns, timeout, insensitive, milliseconds, wantText)
    patterns = patternList(patterns)
    if timeout == nil then
      timeout = 0
    elseif type(timeout) ~= 'number' or timeout ~= timeout or timeout < 0 or timeout == math.huge then
      error('Timeout must be finite and nonnegative', 3)
    end
    if milliseconds then
      timeout = timeout / 1000
    end
    local deadline = timeout > 0 and now() + timeout or nil
    mark()
    local ignoreCase = insensitive or state.IgnoreCase
    while true do
      local part = rpc('stream', id, { position = state.position })
      if part.truncated then
        error('CorvasoError: Incoming data exceeded the automation capture buffer', 3)
      end
      local bestIndex, bestStart, bestEnd, bestBefore
      for index, pattern in ipairs(patterns) do
        local start, finish, before = native.find(part.text, pattern, ignoreCase)
        if start ~= nil and start >= 0 and (bestStart == nil or start < bestStart) then
          bestIndex, bestStart, bestEnd, bestBefore = index, start, finish, before
        end
      end
      if bestIndex then
        state.position = part.start + bestEnd
        state.MatchIndex = bestIndex
        if wantText then
          if state.IgnoreEscape then
            return native.strip(bestBefore)
          end
          return bestBefore
        end
        return bestIndex
      end
      if deadline and now() >= deadline then
        state.MatchIndex = 0
        return wantText and '' or 0
      end
      if not info().active then
        error('CorvasoError: Session disconnected while waiting for a prompt', 3)
      end
      pause()
    end
  end

  local function send(text)
    mark()
    if not rpc('send', id, { text = text }).sent then
      error('CorvasoError: Session is not connected', 3)
    end
  end

  local methods = {}
  function methods.Send(_, text)
    if type(text) ~= 'string' then
      error('Send requires a UTF-8 string', 2)
    end
    send(text)
  end
  function methods.SendBytes(_, bytes)
    if type(bytes) ~= 'string' then
      error('SendBytes requires a byte string', 2)
    end
    mark()
    if not rpc('send.bytes', id, { base64 = native.base64(bytes) }).sent then
      error('CorvasoError: Session is not connected', 2)
    end
  end
  local keyNames = { ENTER = '\r', TAB = '\t', ESC = '\27', UP = '\27[A', DOWN = '\27[B', RIGHT = '\27[C',
                     LEFT = '\27[D' }
  function methods.SendKeys(self, keys)
    if type(keys) ~= 'string' then
      error('Send requires a UTF-8 string', 2)
    end
    self:Send((keys:gsub('{(%u+)}', function(name) return keyNames[name] end)))
  end
  function methods.SendSpecial(_, action)
    rpc('action', id, { action = action })
  end
  function methods.WaitForString(_, text, timeout, insensitive, milliseconds)
    return wait(text, timeout, insensitive, milliseconds, false) ~= 0
  end
  function methods.WaitForStrings(_, patterns, timeout, insensitive, milliseconds)
    return wait(patterns, timeout, insensitive, milliseconds, false)
  end
  function methods.ReadString(_, patterns, timeout, insensitive)
    return wait(patterns, timeout, insensitive, false, true)
  end
  function methods.WaitForCursor(_, timeout)
    timeout = checkTimeout(timeout)
    local deadline = timeout > 0 and now() + timeout or nil
    local first = info()
    if first.locked then
      error('CorvasoError: Session is locked', 2)
    end
    while true do
      local current = info()
      if current.locked then
        error('CorvasoError: Session is locked', 2)
      end
      if current.row ~= first.row or current.column ~= first.column then
        return true
      end
      if deadline and now() >= deadline then
        return false
      end
      if not current.active then
        error('CorvasoError: Session disconnected', 2)
      end
      pause()
    end
  end
  function methods.Get2(_, top, left, bottom, right)
    return rpc('screen.region', id, { top = top, left = left, bottom = bottom, right = right }).text
  end
  function methods.Get(self, top, left, bottom, right)
    return (self:Get2(top, left, bottom, right):gsub('\n', ''))
  end
  function methods.Clear()
    rpc('clear', id)
  end

  local getters = {
    Rows = function() return info().rows end,
    Columns = function() return info().columns end,
    CurrentRow = function() return info().row end,
    CurrentColumn = function() return info().column end,
    Selection = function() return rpc('selection', id).text end,
    MatchIndex = function() return state.MatchIndex end,
    IgnoreCase = function() return state.IgnoreCase end,
    IgnoreEscape = function() return state.IgnoreEscape end,
    Synchronous = function() return true end,
  }
  local setters = {
    IgnoreCase = function(value)
      if type(value) ~= 'boolean' then
        error('IgnoreCase requires a boolean', 3)
      end
      state.IgnoreCase = value
    end,
    IgnoreEscape = function(value)
      if type(value) ~= 'boolean' then
        error('IgnoreEscape requires a boolean', 3)
      end
      state.IgnoreEscape = value
    end,
    Synchronous = function(value)
      if value ~= true then
        error('Lua prompt waits always use synchronous buffered capture', 3)
      end
    end,
  }
  return object(getters, setters, methods)
end

local function newConfig(id)
  local methods = {}
  function methods.GetOption(_, name)
    return rpc('config.get', id, { key = name }).value
  end
  function methods.SetOption(_, name, value)
    rpc('config.set', id, { key = name, value = value })
  end
  function methods.Save()
    rpc('profile.save', id)
  end
  function methods.ConnectInTab()
    return newTab(rpc('clone', id).id)
  end
  return object({}, {}, methods)
end

local function connect(profile)
  local values = {}
  if type(profile) == 'string' then
    values.profileId = profile
  else
    values.profile = profile
  end
  return newTab(rpc('connect', nil, values).id)
end

local function newSession(id)
  local config = newConfig(id)
  local function info()
    return rpc('info', id)
  end
  local methods = {}
  function methods.Disconnect()
    rpc('disconnect', id)
  end
  function methods.Connect(_, profile)
    return connect(profile)
  end
  methods.ConnectInTab = methods.Connect
  function methods.Log(_, enabled, append, raw)
    if not enabled then
      rpc('log.stop', id)
      return false
    end
    config:SetOption('logAppend', append or false)
    config:SetOption('logRaw', raw or false)
    return rpc('log.start', id).logging
  end
  local getters = {
    Connected = function() return info().connected end,
    Status = function() return info().status end,
    Path = function() return info().profileId or '' end,
    Logging = function() return info().logging end,
    LogFileName = function() return config:GetOption('logPath') end,
    Config = function() return config end,
  }
  local setters = {
    LogFileName = function(value) config:SetOption('logPath', value) end,
  }
  return object(getters, setters, methods)
end

newTab = function(id, startPosition)
  local screen = newScreen(id, startPosition)
  local session = newSession(id)
  local methods = {}
  function methods.Activate()
    rpc('activate', id)
  end
  function methods.Clone()
    return newTab(rpc('clone', id).id)
  end
  function methods.Close()
    rpc('close', id)
  end
  function methods.ConnectSftp()
    return newTab(rpc('sftp', id).id)
  end
  function methods.ResetCaption()
    rpc('caption', id, { value = '' })
  end
  function methods.ZmodemUpload(_, files)
    if type(files) == 'string' then
      files = { files }
    end
    return rpc('zmodem.upload', id, { files = files }).queued
  end
  function methods.ZmodemCancel()
    rpc('zmodem.cancel', id)
  end
  function methods.ZmodemActive()
    return rpc('zmodem.status', id).active
  end
  local getters = {
    id = function() return id end,
    Screen = function() return screen end,
    Session = function() return session end,
    Caption = function() return rpc('info', id).caption end,
    Index = function()
      for index, entry in ipairs(rpc('tabs').tabs) do
        if entry.id == id then
          return index
        end
      end
      error('CorvasoError: Tab was closed', 1)
    end,
  }
  local setters = {
    Caption = function(value) rpc('caption', id, { value = value }) end,
  }
  return object(getters, setters, methods)
end

local scriptTab
local function getScriptTab()
  if not scriptTab then
    local id = os.getenv('CORVASO_TAB')
    if id == nil or id == '' then
      id = rpc('info', 'active').id
    end
    -- A logon script is told where its view of the stream begins, so a prompt that
    -- arrived before it started is still found.
    scriptTab = newTab(id, tonumber(os.getenv('CORVASO_STREAM_START') or ''))
  end
  return scriptTab
end

local function integerIndex(value, least)
  return math.type(value) == 'integer' and value >= least
end

local arguments = object({
  Count = function() return math.max(0, #arg) end,
}, {}, {
  GetArg = function(_, index)
    if not integerIndex(index, 0) or arg[index + 1] == nil then
      error('Script argument index is out of range (zero-based)', 2)
    end
    return arg[index + 1]
  end,
})

local clipboard = object({
  Text = function() return rpc('clipboard.get').text end,
}, {
  Text = function(value) rpc('clipboard.set', nil, { text = value }) end,
}, {})

local dialog = {}
function dialog.MessageBox(_, message, title)
  return rpc('dialog.message', nil, { message = tostring(message), title = title or 'Corvaso script' }).button
end
function dialog.Prompt(_, message, title, default, password)
  local result = rpc('dialog.prompt', nil, { message = message, title = title or 'Corvaso script',
                                             default = default or '', password = password or false })
  return result.text or '', result.cancelled
end
function dialog.FileOpenDialog(_, title)
  return rpc('dialog.file', nil, { title = title or 'Open file' }).path or ''
end

local appMethods = {}
function appMethods.GetScriptTab()
  return getScriptTab()
end
function appMethods.GetActiveTab()
  return newTab(rpc('info', 'active').id)
end
function appMethods.GetTabCount()
  return #rpc('tabs').tabs
end
function appMethods.GetTab(_, index)
  local tabs = rpc('tabs').tabs
  if not integerIndex(index, 1) or tabs[index] == nil then
    error('Tab index is out of range (one-based)', 2)
  end
  return newTab(tabs[index].id)
end
function appMethods.GetProfiles()
  return rpc('profiles').sessions
end
function appMethods.Sleep(_, ms)
  if ms == nil then
    ms = 0
  elseif type(ms) ~= 'number' or ms ~= ms or ms < 0 or ms == math.huge then
    error('Timeout must be finite and nonnegative', 2)
  end
  local ok, message = native.sleep(ms)
  if ok == nil and message then
    error(message, 2)
  end
end
function appMethods.Quit()
  rpc('quit')
end

M.app = object({
  Version = function() return rpc('version').version end,
  Arguments = function() return arguments end,
  Clipboard = function() return clipboard end,
  Dialog = function() return dialog end,
  Screen = function() return getScriptTab().Screen end,
  Session = function() return getScriptTab().Session end,
}, {}, appMethods)

return M
