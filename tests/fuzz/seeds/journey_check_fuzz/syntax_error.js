a
b
foo(;
await x;
