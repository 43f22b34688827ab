local primes, composites = 0, 0
for n = 2, 60000 do
  local d, p = 2, 1
  while d * d <= n do
    if n % d == 0 then
      p = 0
      break
    else
      d = d + 1
    end
  end
  if p == 1 then
    primes = primes + 1
  else
    composites = composites + 1
  end
end
print(string.format("%.0f", primes * 100000 + composites))
