x
'ab
cd'