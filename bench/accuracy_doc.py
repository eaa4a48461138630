# Puts the results block of bench/accuracy.sh into the results file, replacing whatever stood
# between its begin and end markers (both already in the file):
#   python3 bench/accuracy_doc.py DOC BLOCK BEGIN END
import sys
doc, block, begin, end = sys.argv[1:]
text = open(doc).read()
head, _, rest = text.partition(begin)
_, _, tail = rest.partition(end)
open(doc, "w").write(head + begin + "\n" + open(block).read() + end + tail)
