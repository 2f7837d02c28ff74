"""Corvaso Terminal automation for Python scripts.

A script started from Corvaso Terminal (Script menu, --script, a logon script or a
"Run Script" command) reaches the program through its automation API:

    from corvaso import app
    tab = app.GetScriptTab()
    tab.Screen.Send("uname -a\\r")
    tab.Screen.WaitForString("$ ", 10)

Every property read and every method call is one request on a connection of its own;
nothing is cached but the script's own tab object and each screen's wait state.
Plain Python 3, no dependency.
"""

import base64
import json
import math
import os
import re
import socket
import sys
import time
import traceback

__all__ = ['app', 'rpc', 'CorvasoError']

_REQUEST_LIMIT = 4194304
_REPLY_LIMIT = 16777216
_BUDGET_SECONDS = 60.0
_ASKS_USER = ('bbsdir.connect', 'bbsdir.save')
_DEPTH_LIMIT = 33
_POLL_SECONDS = 0.025
_SLEEP_LIMIT_MS = 2147483647
_ESCAPES = re.compile(r'\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07]*(?:\x07|\x1b\\)')
_KEY_NAMES = {'ENTER': '\r', 'TAB': '\t', 'ESC': '\x1b', 'UP': '\x1b[A', 'DOWN': '\x1b[B',
              'RIGHT': '\x1b[C', 'LEFT': '\x1b[D'}


class CorvasoError(Exception):
    """A request that the program refused or that could not reach it."""


# ---------------------------------------------------------------------------
# The wire: one compact JSON line per connection, one reply line back.

def _socket_path():
    path = os.environ.get('CORVASO_SOCKET_PATH', '')
    if path:
        return path
    name = os.environ.get('CORVASO_SOCKET', '')
    if not name or name.startswith('/'):
        return name
    # A bare name lives in the temporary folder, where the program's server made it.
    return os.path.join(os.environ.get('TMPDIR') or '/tmp', name)


def _check_value(value, depth):
    if depth >= _DEPTH_LIMIT:
        raise CorvasoError('API values are nested too deeply or contain a cycle.')
    if value is None or isinstance(value, (bool, str, int)):
        return
    if isinstance(value, float):
        if not math.isfinite(value):
            raise CorvasoError('API numbers must be finite.')
        return
    if isinstance(value, (list, tuple)):
        for element in value:
            _check_value(element, depth + 1)
        return
    if isinstance(value, dict):
        for key, element in value.items():
            if not isinstance(key, str):
                raise CorvasoError('API objects need string keys.')
            _check_value(element, depth + 1)
        return
    raise CorvasoError('The API accepts str, int, float, bool, None, lists and dicts.')


def _request_line(request):
    _check_value(request, 0)
    try:
        text = json.dumps(request, ensure_ascii=False, separators=(',', ':'))
        line = text.encode('utf-8') + b'\n'
    except UnicodeEncodeError:
        raise CorvasoError('API text must be UTF-8; use Screen.SendBytes for binary data.') from None
    if len(line) > _REQUEST_LIMIT:
        raise CorvasoError('API request exceeds 4 MB.')
    return line


def _read_reply(connection, waits_for_user, deadline):
    data = b''
    while b'\n' not in data:
        if len(data) > _REPLY_LIMIT:
            raise CorvasoError('Application API reply exceeds 16 MB.')
        if waits_for_user:
            connection.settimeout(None)
        else:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            connection.settimeout(left)
        try:
            chunk = connection.recv(65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    if b'\n' not in data:
        raise CorvasoError('Application API closed or timed out before replying.')
    return data.split(b'\n', 1)[0]


def _exchange(request):
    token = os.environ.get('CORVASO_TOKEN', '')
    path = _socket_path()
    if not token or not path:
        raise CorvasoError("Run scripts from Corvaso Terminal's Script menu.")
    request = dict(request)
    request['token'] = token
    line = _request_line(request)
    op = request.get('op')
    # A question waits for the user, however long that takes: the dialogs, and a BBS
    # that asks how to log in when it is connected or saved.
    waits_for_user = isinstance(op, str) and (op.startswith('dialog.') or op in _ASKS_USER)
    deadline = time.monotonic() + _BUDGET_SECONDS
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        connection.settimeout(_BUDGET_SECONDS)
        try:
            connection.connect(path)
        except OSError as error:
            raise CorvasoError('Application API: ' + (error.strerror or str(error))) from None
        try:
            connection.settimeout(max(0.001, deadline - time.monotonic()))
            connection.sendall(line)
        except socket.timeout:
            raise CorvasoError('Application API write timed out.') from None
        except OSError:
            raise CorvasoError('Could not send the application request.') from None
        reply_line = _read_reply(connection, waits_for_user, deadline)
    finally:
        connection.close()
    try:
        reply = json.loads(reply_line.decode('utf-8'))
    except ValueError:
        raise CorvasoError('Invalid application API reply.') from None
    if not isinstance(reply, dict):
        reply = {}
    if reply.get('ok') is True:
        return reply.get('result')
    error = reply.get('error')
    raise CorvasoError(error if isinstance(error, str) else 'Application request failed.')


def rpc(op, tab=None, values=None):
    """Sends one API request and returns its result.

    `values` holds the operation's fields; "op" and, when `tab` is not None, "tab" are
    set on a copy. A failure raises CorvasoError with the program's message.
    """
    request = dict(values or {})
    request['op'] = op
    if tab is not None:
        request['tab'] = tab
    return _exchange(request)


def _ask(op, tab=None, values=None):
    result = rpc(op, tab, values)
    return result if isinstance(result, dict) else {}


# ---------------------------------------------------------------------------
# Argument checks shared by the objects.

def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _timeout(value):
    if value is None:
        return 0
    if not _is_number(value) or math.isnan(value) or value < 0 or math.isinf(value):
        raise ValueError('Timeout must be finite and nonnegative')
    return value


def _index(value, least):
    return isinstance(value, int) and not isinstance(value, bool) and value >= least


def _utf16_length(text):
    return len(text) + sum(1 for character in text if ord(character) > 0xFFFF)


def _find(text, pattern, ignore_case):
    """Start and end (code points) of the first occurrence, or None."""
    if ignore_case:
        found = re.search(re.escape(pattern), text, re.IGNORECASE)
        return (found.start(), found.end()) if found else None
    start = text.find(pattern)
    return (start, start + len(pattern)) if start >= 0 else None


class _View:
    """A thin view: properties that have a setter take assignments, nothing else does."""
    __slots__ = ()

    def __setattr__(self, name, value):
        member = getattr(type(self), name, None)
        if isinstance(member, property) and member.fset is not None:
            member.fset(self, value)
            return
        raise AttributeError('Unknown or read-only property: ' + name)

    def _init(self, **members):
        for name, value in members.items():
            object.__setattr__(self, name, value)


# ---------------------------------------------------------------------------
# Screen, session, configuration and tab objects.

class Screen(_View):
    """A tab's terminal: send input, wait for prompts, read the screen."""
    __slots__ = ('_id', '_position', '_ignore_case', '_ignore_escape', '_match_index')

    def __init__(self, tab_id, position=None):
        self._init(_id=tab_id, _position=position, _ignore_case=False, _ignore_escape=False, _match_index=0)

    def _info(self):
        return _ask('info', self._id)

    def _mark(self):
        if self._position is None:
            object.__setattr__(self, '_position', self._info().get('streamEnd', 0))

    @property
    def Rows(self):
        return self._info().get('rows')

    @property
    def Columns(self):
        return self._info().get('columns')

    @property
    def CurrentRow(self):
        return self._info().get('row')

    @property
    def CurrentColumn(self):
        return self._info().get('column')

    @property
    def Selection(self):
        return _ask('selection', self._id).get('text')

    @property
    def MatchIndex(self):
        return self._match_index

    @property
    def IgnoreCase(self):
        return self._ignore_case

    @IgnoreCase.setter
    def IgnoreCase(self, value):
        if not isinstance(value, bool):
            raise TypeError('IgnoreCase requires a boolean')
        object.__setattr__(self, '_ignore_case', value)

    @property
    def IgnoreEscape(self):
        return self._ignore_escape

    @IgnoreEscape.setter
    def IgnoreEscape(self, value):
        if not isinstance(value, bool):
            raise TypeError('IgnoreEscape requires a boolean')
        object.__setattr__(self, '_ignore_escape', value)

    @property
    def Synchronous(self):
        return True

    @Synchronous.setter
    def Synchronous(self, value):
        if value is not True:
            raise ValueError('Prompt waits always use synchronous buffered capture')

    def Send(self, text):
        if not isinstance(text, str):
            raise TypeError('Send requires a UTF-8 string')
        self._mark()
        if not _ask('send', self._id, {'text': text}).get('sent'):
            raise CorvasoError('Session is not connected')

    def SendBytes(self, data):
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError('SendBytes requires a byte string')
        self._mark()
        encoded = base64.b64encode(bytes(data)).decode('ascii')
        if not _ask('send.bytes', self._id, {'base64': encoded}).get('sent'):
            raise CorvasoError('Session is not connected')

    def SendKeys(self, keys):
        if not isinstance(keys, str):
            raise TypeError('Send requires a UTF-8 string')
        self.Send(re.sub(r'\{([A-Z]+)\}', lambda found: _KEY_NAMES.get(found.group(1), found.group(0)), keys))

    def SendSpecial(self, action):
        _ask('action', self._id, {'action': action})

    def WaitForString(self, text, timeout=0, insensitive=False, milliseconds=False):
        return self._wait(text, timeout, insensitive, milliseconds, False) != 0

    def WaitForStrings(self, patterns, timeout=0, insensitive=False, milliseconds=False):
        return self._wait(patterns, timeout, insensitive, milliseconds, False)

    def ReadString(self, patterns, timeout=0, insensitive=False):
        return self._wait(patterns, timeout, insensitive, False, True)

    def _wait(self, patterns, timeout, insensitive, milliseconds, want_text):
        if isinstance(patterns, str):
            patterns = [patterns]
        if not isinstance(patterns, (list, tuple)) or not patterns:
            raise ValueError('Provide one or more prompt strings')
        if any(not isinstance(pattern, str) or pattern == '' for pattern in patterns):
            raise ValueError('Prompt strings must not be empty')
        timeout = _timeout(timeout)
        if milliseconds:
            timeout = timeout / 1000
        deadline = time.monotonic() + timeout if timeout > 0 else None
        self._mark()
        ignore_case = bool(insensitive) or self._ignore_case
        while True:
            part = _ask('stream', self._id, {'position': self._position})
            if part.get('truncated'):
                raise CorvasoError('Incoming data exceeded the automation capture buffer')
            text = part.get('text') or ''
            best = None
            for number, pattern in enumerate(patterns, 1):
                found = _find(text, pattern, ignore_case)
                if found and (best is None or found[0] < best[1]):
                    best = (number, found[0], found[1])
            if best:
                number, start, end = best
                # Stream positions count UTF-16 code units, as the program counts them.
                object.__setattr__(self, '_position', part.get('start', 0) + _utf16_length(text[:end]))
                object.__setattr__(self, '_match_index', number)
                if not want_text:
                    return number
                before = text[:start]
                return _ESCAPES.sub('', before) if self._ignore_escape else before
            if deadline is not None and time.monotonic() >= deadline:
                object.__setattr__(self, '_match_index', 0)
                return '' if want_text else 0
            if not self._info().get('active'):
                raise CorvasoError('Session disconnected while waiting for a prompt')
            time.sleep(_POLL_SECONDS)

    def WaitForCursor(self, timeout=0):
        timeout = _timeout(timeout)
        deadline = time.monotonic() + timeout if timeout > 0 else None
        first = self._info()
        if first.get('locked'):
            raise CorvasoError('Session is locked')
        while True:
            current = self._info()
            if current.get('locked'):
                raise CorvasoError('Session is locked')
            if current.get('row') != first.get('row') or current.get('column') != first.get('column'):
                return True
            if deadline is not None and time.monotonic() >= deadline:
                return False
            if not current.get('active'):
                raise CorvasoError('Session disconnected')
            time.sleep(_POLL_SECONDS)

    def Get2(self, top, left, bottom, right):
        return _ask('screen.region', self._id,
                    {'top': top, 'left': left, 'bottom': bottom, 'right': right}).get('text')

    def Get(self, top, left, bottom, right):
        return self.Get2(top, left, bottom, right).replace('\n', '')

    def Clear(self):
        _ask('clear', self._id)


class Config(_View):
    """The options of a tab's session record."""
    __slots__ = ('_id',)

    def __init__(self, tab_id):
        self._init(_id=tab_id)

    def GetOption(self, name):
        return _ask('config.get', self._id, {'key': name}).get('value')

    def SetOption(self, name, value):
        _ask('config.set', self._id, {'key': name, 'value': value})

    def Save(self):
        _ask('profile.save', self._id)

    def ConnectInTab(self):
        return Tab(_ask('clone', self._id).get('id'))


def _connect(profile):
    values = {'profileId': profile} if isinstance(profile, str) else {'profile': profile}
    return Tab(_ask('connect', None, values).get('id'))


class Session(_View):
    """A tab's connection and its session record."""
    __slots__ = ('_id', '_config')

    def __init__(self, tab_id):
        self._init(_id=tab_id, _config=Config(tab_id))

    def _info(self):
        return _ask('info', self._id)

    @property
    def Connected(self):
        return self._info().get('connected')

    @property
    def Status(self):
        return self._info().get('status')

    @property
    def Path(self):
        return self._info().get('profileId') or ''

    @property
    def Logging(self):
        return self._info().get('logging')

    @property
    def LogFileName(self):
        return self._config.GetOption('logPath')

    @LogFileName.setter
    def LogFileName(self, value):
        self._config.SetOption('logPath', value)

    @property
    def Config(self):
        return self._config

    def Disconnect(self):
        _ask('disconnect', self._id)

    def Connect(self, profile):
        return _connect(profile)

    ConnectInTab = Connect

    def Log(self, enabled, append=False, raw=False):
        if not enabled:
            _ask('log.stop', self._id)
            return False
        self._config.SetOption('logAppend', bool(append))
        self._config.SetOption('logRaw', bool(raw))
        return _ask('log.start', self._id).get('logging')


class Tab(_View):
    """One session tab, named by its id."""
    __slots__ = ('_id', '_screen', '_session')

    def __init__(self, tab_id, position=None):
        self._init(_id=tab_id, _screen=Screen(tab_id, position), _session=Session(tab_id))

    @property
    def id(self):
        return self._id

    @property
    def Screen(self):
        return self._screen

    @property
    def Session(self):
        return self._session

    @property
    def Caption(self):
        return _ask('info', self._id).get('caption')

    @Caption.setter
    def Caption(self, value):
        _ask('caption', self._id, {'value': value})

    @property
    def Index(self):
        for number, entry in enumerate(_ask('tabs').get('tabs') or [], 1):
            if isinstance(entry, dict) and entry.get('id') == self._id:
                return number
        raise CorvasoError('Tab was closed')

    def Activate(self):
        _ask('activate', self._id)

    def Clone(self):
        return Tab(_ask('clone', self._id).get('id'))

    def Close(self):
        _ask('close', self._id)

    def ConnectSftp(self):
        return Tab(_ask('sftp', self._id).get('id'))

    def ResetCaption(self):
        _ask('caption', self._id, {'value': ''})

    def ZmodemUpload(self, files):
        if isinstance(files, str):
            files = [files]
        return _ask('zmodem.upload', self._id, {'files': list(files)}).get('queued')

    def ZmodemCancel(self):
        _ask('zmodem.cancel', self._id)

    def ZmodemActive(self):
        return _ask('zmodem.status', self._id).get('active')


# ---------------------------------------------------------------------------
# The application object.

class Arguments(_View):
    """The script's arguments (the script's own path not counted)."""
    __slots__ = ()

    @property
    def Count(self):
        return max(0, len(sys.argv) - 1)

    def GetArg(self, index):
        if not _index(index, 0) or index + 1 >= len(sys.argv):
            raise IndexError('Script argument index is out of range (zero-based)')
        return sys.argv[index + 1]


class Clipboard(_View):
    """The system clipboard's text."""
    __slots__ = ()

    @property
    def Text(self):
        return _ask('clipboard.get').get('text')

    @Text.setter
    def Text(self, value):
        _ask('clipboard.set', None, {'text': value})


class Dialog(_View):
    """Questions to the user; each waits until the user answers."""
    __slots__ = ()

    def MessageBox(self, message, title=None):
        return _ask('dialog.message', None, {'message': str(message), 'title': title or 'Corvaso script'}).get('button')

    def Prompt(self, message, title=None, default=None, password=False):
        result = _ask('dialog.prompt', None, {'message': message, 'title': title or 'Corvaso script',
                                              'default': default or '', 'password': bool(password)})
        return result.get('text') or '', result.get('cancelled')

    def FileOpenDialog(self, title=None):
        return _ask('dialog.file', None, {'title': title or 'Open file'}).get('path') or ''


class App(_View):
    """The terminal program."""
    __slots__ = ('_script_tab', '_arguments', '_clipboard', '_dialog')

    def __init__(self):
        self._init(_script_tab=None, _arguments=Arguments(), _clipboard=Clipboard(), _dialog=Dialog())

    @property
    def Version(self):
        return _ask('version').get('version')

    @property
    def Arguments(self):
        return self._arguments

    @property
    def Clipboard(self):
        return self._clipboard

    @property
    def Dialog(self):
        return self._dialog

    @property
    def Screen(self):
        return self.GetScriptTab().Screen

    @property
    def Session(self):
        return self.GetScriptTab().Session

    def GetScriptTab(self):
        if self._script_tab is None:
            tab_id = os.environ.get('CORVASO_TAB', '')
            if not tab_id:
                tab_id = _ask('info', 'active').get('id')
            # A logon script is told where its view of the stream begins, so a prompt
            # that arrived before it started is still found.
            try:
                start = int(os.environ.get('CORVASO_STREAM_START', ''))
            except ValueError:
                start = None
            object.__setattr__(self, '_script_tab', Tab(tab_id, start))
        return self._script_tab

    def GetActiveTab(self):
        return Tab(_ask('info', 'active').get('id'))

    def GetTabCount(self):
        return len(_ask('tabs').get('tabs') or [])

    def GetTab(self, index):
        tabs = _ask('tabs').get('tabs') or []
        if not _index(index, 1) or index > len(tabs):
            raise IndexError('Tab index is out of range (one-based)')
        return Tab(tabs[index - 1].get('id'))

    def GetProfiles(self):
        return _ask('profiles').get('sessions')

    def Sleep(self, ms):
        ms = _timeout(ms)
        if ms > _SLEEP_LIMIT_MS:
            raise ValueError('Sleep requires milliseconds between 0 and 2147483647.')
        time.sleep(ms / 1000)

    def Quit(self):
        _ask('quit')


app = App()


# ---------------------------------------------------------------------------
# An uncaught error ends the script with its message first, where the program shows
# it, and the traceback after it.

def _report(kind, error, trace):
    place = ''
    frames = [frame for frame in traceback.extract_tb(trace) if frame.filename != __file__]
    if frames:
        place = '{}:{}: '.format(frames[-1].filename, frames[-1].lineno)
    message = ''.join(traceback.format_exception_only(kind, error)).strip()
    sys.stderr.write(place + message + '\n')
    sys.__excepthook__(kind, error, trace)


if sys.excepthook is sys.__excepthook__:
    sys.excepthook = _report
# The program shows each line a script prints as it comes, not all of them at its end.
if hasattr(sys.stdout, 'reconfigure'):
    sys.stdout.reconfigure(line_buffering=True)
