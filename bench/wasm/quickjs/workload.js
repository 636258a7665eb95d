// A CPU-bound script for the JavaScript interpreter benchmark: calls and
// recursion, string building, JSON, object property churn and array sorting.
// `scale` (set by the driver) multiplies the amount of work; the printed
// checksums let the runs on different hosts be compared.

function fib(n) {
  return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

function calls(rounds) {
  let sum = 0;
  for (let r = 0; r < rounds; r++) sum = (sum + fib(20 + (r % 3))) | 0;
  return sum;
}

function strings(rounds) {
  let total = 0;
  for (let r = 0; r < rounds; r++) {
    let s = '';
    for (let i = 0; i < 2000; i++) {
      s += String.fromCharCode(97 + ((i * 7 + r) % 26));
      if (i % 10 === 9) s += ' ';
    }
    const words = s.split(' ');
    total = (total + words.join('-').toUpperCase().length + s.indexOf('zz')) | 0;
    total = (total + s.replace(/a/g, 'AA').length) | 0;
  }
  return total;
}

function json(rounds) {
  let total = 0;
  for (let r = 0; r < rounds; r++) {
    const doc = { id: r, name: 'item' + r, tags: [], nested: { depth: 1, values: [] } };
    for (let i = 0; i < 60; i++) {
      doc.tags.push('t' + ((i * r) % 17));
      doc.nested.values.push({ k: i, v: i * 1.5, ok: i % 2 === 0 });
    }
    const text = JSON.stringify(doc);
    const back = JSON.parse(text);
    total = (total + text.length + back.nested.values.length + back.tags[r % 60].length) | 0;
  }
  return total;
}

function objects(rounds) {
  let total = 0;
  for (let r = 0; r < rounds; r++) {
    const map = {};
    for (let i = 0; i < 3000; i++) {
      const k = 'k' + ((i * 31 + r) % 500);
      map[k] = (map[k] | 0) + i;
      if (i % 7 === 0) delete map['k' + ((i * 13) % 500)];
    }
    const points = [];
    for (let i = 0; i < 300; i++) points.push({ x: i, y: i * 2, z: r });
    for (const p of points) p.w = p.x + p.y + p.z;
    let keys = 0;
    for (const k in map) keys += map[k] & 0xff;
    total = (total + keys + Object.keys(map).length + points[r % 300].w) | 0;
  }
  return total;
}

function sorting(rounds) {
  let total = 0;
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff);
  for (let r = 0; r < rounds; r++) {
    const nums = [];
    for (let i = 0; i < 2000; i++) nums.push(next() % 100000);
    nums.sort((a, b) => a - b);
    const words = nums.slice(0, 500).map((n) => 'w' + n.toString(36));
    words.sort();
    total = (total + nums[r % 2000] + words[r % 500].length) | 0;
  }
  return total;
}

const results = [
  ['calls', calls(64 * scale)],
  ['strings', strings(110 * scale)],
  ['json', json(320 * scale)],
  ['objects', objects(64 * scale)],
  ['sorting', sorting(80 * scale)],
];
print('checksum ' + results.map(([name, value]) => name + '=' + value).join(' '));
