# Connects a board that asks the user how to log in, and writes what the call gave back.
import sys

import corvaso

# The answer may take the user longer than any time limit of the module.
corvaso._BUDGET_SECONDS = 1.0
corvaso.rpc('bbsdir.open')
result = corvaso.rpc('bbsdir.connect', None, {'name': sys.argv[2]})
with open(sys.argv[1], 'w') as out:
    out.write('ok=%s\n' % result.get('ok'))
