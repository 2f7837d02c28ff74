# Drives its own tab through the corvaso module and writes what it saw, one
# name=value line each, to the file named by its first argument.
import sys

from corvaso import CorvasoError, app, rpc

results = {}


def refused(action, kind, text):
    try:
        action()
    except kind as error:
        return 'yes' if text in str(error) else str(error)
    return 'not refused'


tab = app.GetScriptTab()
screen = tab.Screen
screen.Send('echo one-$((0+1)); echo two-$((1+1))\r')
results['first'] = screen.WaitForStrings(['two-2', 'one-1'], 5)
results['index'] = screen.MatchIndex
results['between'] = screen.ReadString('two-2', 5).replace('\r', '|').replace('\n', '|')

# A character beyond the 16-bit range counts two stream positions: the next wait
# must begin right after the match, not one place before it.
screen.Send('printf "\\360\\237\\230\\200 wide-$((2+1))\\n"\r')
results['wide'] = screen.WaitForString('wide-3', 5)
screen.Send('echo after-$((3+1))\r')
results['after'] = screen.ReadString('after-4', 5)[:2].replace('\r', 'CR').replace('\n', 'LF')

screen.IgnoreEscape = True
screen.Send("printf '\\033[31mred\\033[0m-do''ne\\n'\r")
coloured = screen.ReadString('-done', 5, True)
results['escape'] = 'yes' if coloured.endswith('red') and '\x1b' not in coloured else repr(coloured)
screen.IgnoreEscape = False

results['timeout'] = screen.WaitForString('never-seen', 2, False, True)
results['index0'] = screen.MatchIndex
screen.SendKeys('echo k{ENTER}')
results['keys'] = screen.WaitForString('k', 5)
results['negative'] = refused(lambda: screen.WaitForString('x', -1), ValueError, 'Timeout must be finite and nonnegative')
results['empty'] = refused(lambda: screen.WaitForStrings([]), ValueError, 'Provide one or more prompt strings')
results['rows'] = refused(lambda: setattr(screen, 'Rows', 5), AttributeError, 'Unknown or read-only property: Rows')
results['case'] = refused(lambda: setattr(screen, 'IgnoreCase', 'true'), TypeError, 'IgnoreCase requires a boolean')
results['float'] = refused(lambda: app.GetTab(1.0), IndexError, 'Tab index is out of range (one-based)')
results['unknown'] = refused(lambda: rpc('no.such.op', tab.id), CorvasoError, 'Unsupported API operation: no.such.op')
results['utf8'] = refused(lambda: screen.Send('\ud800'), CorvasoError, 'API text must be UTF-8')
results['count'] = '{} first={}'.format(app.Arguments.Count, app.Arguments.GetArg(0))
results['tabs'] = '{} version={} rows={} index={}'.format(app.GetTabCount(), app.Version, type(screen.Rows).__name__,
                                                           tab.Index)
results['region'] = len(screen.Get2(1, 1, 1, screen.Columns)) == screen.Columns
tab.Caption = 'Py tab'
results['caption'] = tab.Caption

copy = tab.Clone()
copy.Session.Disconnect()
results['disconnected'] = refused(lambda: copy.Screen.Send('x'), CorvasoError, 'Session is not connected')
copy.Close()
results['closed'] = refused(lambda: copy.Index, CorvasoError, 'Tab was closed')

with open(sys.argv[1], 'w') as out:
    for name, value in results.items():
        out.write('{}={}\n'.format(name, value))
