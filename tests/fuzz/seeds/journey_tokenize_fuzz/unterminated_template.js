`a${
b}c
