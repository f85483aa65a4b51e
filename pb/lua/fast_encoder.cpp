// The fast path of pb.encode, in Lua: run by the JIT over the type tables that
// the binding keeps (see lua_pb.cpp), writing into an FFI buffer. It declines
// whatever it does not handle itself, and the full encoder in C++ takes over.
#include "fast_encoder.hpp"

namespace pc::pb {

// Compiles the type tables that refreshTypes() keeps into one Lua encoder function per message
// type and runs these over a shared FFI byte buffer, whose fill position is `n`. The chunk
// receives the FFI module, the type tables and the full encoder, and returns the function that
// scripts call. That function regenerates the encoders when descs[1] has changed, sets `n` to 0
// and runs the root type's encoder. A false from a writer travels up through every level; the
// bytes written so far are then ignored and the full encoder starts afresh with the same name and
// table.
const char* const kFastEncoderSource = R"lua(
local ffi, descs, slow = ...
local floor, byte, type, next, getmetatable = math.floor, string.byte, type, next, getmetatable

local cap = 4096
local buf = ffi.new("uint8_t[?]", cap)
local n = 0
local u64, i64 = ffi.typeof("uint64_t"), ffi.typeof("int64_t")
local pu32, pi32, pu64, pi64, pf, pd = ffi.typeof("uint32_t*"), ffi.typeof("int32_t*"), ffi.typeof("uint64_t*"), ffi.typeof("int64_t*"), ffi.typeof("float*"), ffi.typeof("double*")

local function grow(need)
  local c = cap * 2
  while c < n + need do c = c * 2 end
  local b = ffi.new("uint8_t[?]", c)
  ffi.copy(b, buf, n)
  buf, cap = b, c
end

local function varint(v) -- double, 0 <= v < 2^53
  if n + 10 > cap then grow(10) end
  while v >= 128 do
    buf[n] = v % 128 + 128
    n = n + 1
    v = floor(v / 128)
  end
  buf[n] = v
  n = n + 1
end

local function varint64(u) -- uint64 cdata
  if n + 10 > cap then grow(10) end
  while u >= 128 do
    buf[n] = u % 128 + 128
    n = n + 1
    u = u / 128
  end
  buf[n] = u
  n = n + 1
end

local U64MAX10 = 1844674407370955161ULL
local function parseU(s, from)
  local len = #s
  if len < from or len - from > 19 then return nil end
  local u = 0ULL
  for i = from, len do
    local c = byte(s, i) - 48
    if c < 0 or c > 9 then return nil end
    if u > U64MAX10 or (u == U64MAX10 and c > 5) then return nil end
    u = u * 10 + c
  end
  return u
end

-- kinds
local DOUBLE, FLOAT, INT64, UINT64, INT32, FIXED64, FIXED32, BOOL, STRING, GROUP, MESSAGE, BYTES, UINT32, ENUM, SFIXED32, SFIXED64, SINT32, SINT64 =
  1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18

local TWO53, TWO63, TWO64 = 2^53, 2^63, 2^64

-- returns uint64 raw for 64-bit kinds given a value; or nil
local function int64raw(v, signed)
  if type(v) == "number" then
    if v % 1 ~= 0 then return nil end -- also nan/inf: nan%1 is nan ~= 0; inf%1 is nan
    if signed then
      if v < -TWO63 or v >= TWO63 then return nil end
      return ffi.cast(u64, ffi.cast(i64, v))
    end
    if v < 0 or v >= TWO64 then return nil end
    return ffi.cast(u64, v)
  elseif type(v) == "string" then
    if signed and byte(v, 1) == 45 then
      local u = parseU(v, 2)
      if not u or u > 9223372036854775808ULL then return nil end
      return -u
    end
    local u = parseU(v, 1)
    if not u or (signed and u > 9223372036854775807ULL) then return nil end
    return u
  end
  return nil
end

local E = {}  -- the generated encoder of each type table

-- Puts the length of what was written since `start` into the byte before it,
-- moving the bytes when the length takes more than one.
local function closeLength(start)
  local len = n - start
  if len < 128 then
    buf[start - 1] = len
    return
  end
  local extra, l = 0, len
  while l >= 128 do
    extra = extra + 1
    l = floor(l / 128)
  end
  if n + extra > cap then grow(extra) end
  for i = n - 1, start, -1 do
    buf[i + extra] = buf[i]
  end
  n = n + extra
  local at = start - 1
  while len >= 128 do
    buf[at] = len % 128 + 128
    at = at + 1
    len = floor(len / 128)
  end
  buf[at] = len
end

-- The writers of one value by field kind: each returns whether it wrote the
-- value and whether that encodes as the kind's zero (which a proto3 plain
-- field leaves out). A kind without a writer goes to the full encoder.
local W = {}

local function wString(f, v)
  if type(v) ~= "string" then return false end
  local len = #v
  varint(len)
  if n + len > cap then grow(len) end
  ffi.copy(buf + n, v, len)
  n = n + len
  return true, len == 0
end
W[STRING] = wString
W[BYTES] = wString

W[MESSAGE] = function(f, v, depth)
  if type(v) ~= "table" then return false end
  if n + 1 > cap then grow(1) end
  local start = n + 1
  n = start
  if not E[f.msg](v, depth + 1) then return false end
  closeLength(start)
  return true, false
end

W[BOOL] = function(f, v)
  if type(v) ~= "boolean" then return false end
  if n + 1 > cap then grow(1) end
  buf[n] = v and 1 or 0
  n = n + 1
  return true, not v
end

local function wInt32(f, v)
  if type(v) ~= "number" or v % 1 ~= 0 or v < -2147483648 or v > 2147483647 then
    return false
  end
  if v >= 0 then varint(v) else varint64(ffi.cast(u64, ffi.cast(i64, v))) end
  return true, v == 0
end
W[INT32] = wInt32

W[ENUM] = function(f, v)
  if type(v) == "string" then
    v = f.enum[v]
    if v == nil then return false end
  end
  return wInt32(f, v)
end

W[UINT32] = function(f, v)
  if type(v) ~= "number" or v % 1 ~= 0 or v < 0 or v > 4294967295 then return false end
  varint(v)
  return true, v == 0
end

W[SINT32] = function(f, v)
  if type(v) ~= "number" or v % 1 ~= 0 or v < -2147483648 or v > 2147483647 then return false end
  if v >= 0 then varint(v * 2) else varint(-v * 2 - 1) end
  return true, v == 0
end

local function w64(f, v)
  if type(v) == "number" and v >= 0 and v < TWO53 and v % 1 == 0 then
    varint(v)
    return true, v == 0
  end
  local u = int64raw(v, f.kind == INT64)
  if not u then return false end
  varint64(u)
  return true, u == 0
end
W[INT64] = w64
W[UINT64] = w64

W[SINT64] = function(f, v)
  if type(v) == "number" and v % 1 == 0 and v > -2^52 and v < 2^52 then
    if v >= 0 then varint(v * 2) else varint(-v * 2 - 1) end
    return true, v == 0
  end
  local u = int64raw(v, true)
  if not u then return false end
  local i = ffi.cast(i64, u)
  if i >= 0 then
    varint64(ffi.cast(u64, i) * 2)
  else
    varint64(ffi.cast(u64, -(i + 1)) * 2 + 1)
  end
  return true, u == 0
end

W[DOUBLE] = function(f, v)
  if type(v) ~= "number" then return false end
  if n + 8 > cap then grow(8) end
  ffi.cast(pd, buf + n)[0] = v
  n = n + 8
  return true, v == 0 and 1 / v > 0
end

W[FLOAT] = function(f, v)
  if type(v) ~= "number" then return false end
  if n + 4 > cap then grow(4) end
  local at = ffi.cast(pf, buf + n)
  at[0] = v
  n = n + 4
  -- Zero bits after the narrowing: a tiny number becomes +0 too.
  return true, ffi.cast(pu32, at)[0] == 0
end

W[FIXED32] = function(f, v)
  if type(v) ~= "number" or v % 1 ~= 0 or v < 0 or v > 4294967295 then return false end
  if n + 4 > cap then grow(4) end
  ffi.cast(pu32, buf + n)[0] = v
  n = n + 4
  return true, v == 0
end

W[SFIXED32] = function(f, v)
  if type(v) ~= "number" or v % 1 ~= 0 or v < -2147483648 or v > 2147483647 then
    return false
  end
  if n + 4 > cap then grow(4) end
  ffi.cast(pi32, buf + n)[0] = v
  n = n + 4
  return true, v == 0
end

local function wFixed64(f, v)
  local u = int64raw(v, f.kind == SFIXED64)
  if not u then return false end
  if n + 8 > cap then grow(8) end
  ffi.cast(pu64, buf + n)[0] = u
  n = n + 8
  return true, u == 0
end
W[FIXED64] = wFixed64
W[SFIXED64] = wFixed64

local function decline() return false end
for k = 1, 18 do
  W[k] = W[k] or decline  -- groups: the full encoder
end

local function value(f, v, depth)
  return W[f.kind](f, v, depth)
end

local function falseFirst(a, b) return (not a) and b end

local function sortKeys(keys, kind)
  for i = 1, #keys do
    local k = keys[i]
    local tk = type(k)
    if kind == STRING then
      if tk ~= "string" then return false end
    elseif kind == BOOL then
      if tk ~= "boolean" then return false end
    elseif tk ~= "number" then
      return false
    end
  end
  if kind == BOOL then
    table.sort(keys, falseFirst)
  else
    table.sort(keys)
  end
  return true
end

-- Tables with a metatable go to the full encoder, which reads them raw; so
-- the fast path may index plainly.
local function mapField(f, t, depth)
  if getmetatable(t) ~= nil then return false end
  local keys, c = {}, 0
  for k in next, t do c = c + 1; keys[c] = k end
  local kf, vf = f.key, f.value
  if not sortKeys(keys, kf.kind) then return false end
  for i = 1, c do
    local k = keys[i]
    varint(f.tag)
    if n + 1 > cap then grow(1) end
    local start = n + 1
    n = start
    varint(kf.tag)
    if not value(kf, k, depth + 1) then return false end
    varint(vf.tag)
    if not value(vf, t[k], depth + 1) then return false end
    closeLength(start)
  end
  return true
end

-- Position and rewinding for the generated encoders.
local function pos() return n end
local function rewind(m) n = m end
local function openLength()
  if n + 1 > cap then grow(1) end
  n = n + 1
  return n
end

local function packedField(f, v, depth)
  if getmetatable(v) ~= nil then return false end
  local cnt = #v
  if cnt == 0 then return true end
  varint(f.tag)
  local start = openLength()
  for j = 1, cnt do
    if not value(f, v[j], depth) then return false end
  end
  closeLength(start)
  return true
end

-- One encoder function per message type, generated as straight-line Lua so
-- the JIT sees constant field names and tags instead of a loop over tables.
local built
local header = [[
local getmetatable, type, varint, W, openLength, closeLength, mapField, packedField, E, pos,
  rewind, F = ...
]]

-- A function may hold 60 upvalues: a small type keeps each field's table and
-- writer in one of its own, a large one looks them up by index.
local kOwnUpvalues = 20

local function generate(d)
  local fields = d.fields
  local out = {header}
  local own = #fields <= kOwnUpvalues
  for i = 1, own and #fields or 0 do
    out[#out + 1] = ("local F%d = F[%d]\nlocal w%d = W[F%d.kind]\n"):format(i, i, i, i)
  end
  out[#out + 1] = "return function(t, depth)\n" ..
    "  if depth > 100 or getmetatable(t) ~= nil then return false end\n  local v\n"
  for i = 1, #fields do
    local f = fields[i]
    local F = own and ("F" .. i) or ("F[" .. i .. "]")
    local w = own and ("w" .. i) or ("W[F[" .. i .. "].kind]")
    out[#out + 1] = ("  v = t[%q]\n  if v ~= nil then\n"):format(f.name)
    if f.map then
      out[#out + 1] = ("    if type(v) ~= 'table' or not mapField(%s, v, depth) then return false end\n"):format(F)
    elseif f.rep and f.packed then
      out[#out + 1] = ("    if type(v) ~= 'table' or not packedField(%s, v, depth) then return false end\n"):format(F)
    elseif f.rep and f.kind == MESSAGE then
      out[#out + 1] = ([[
    if type(v) ~= 'table' or getmetatable(v) ~= nil then return false end
    local enc = E[%s.msg]
    for j = 1, #v do
      local x = v[j]
      if type(x) ~= 'table' then return false end
      varint(%d)
      local s = openLength()
      if not enc(x, depth + 1) then return false end
      closeLength(s)
    end
]]):format(F, f.tag)
    elseif f.rep then
      out[#out + 1] = ([[
    if type(v) ~= 'table' or getmetatable(v) ~= nil then return false end
    for j = 1, #v do
      varint(%d)
      if not %s(%s, v[j], depth) then return false end
    end
]]):format(f.tag, w, F)
    elseif f.kind == MESSAGE then
      out[#out + 1] = ([[
    if type(v) ~= 'table' then return false end
    varint(%d)
    local s = openLength()
    if not E[%s.msg](v, depth + 1) then return false end
    closeLength(s)
]]):format(f.tag, F)
    elseif f.presence then
      out[#out + 1] = ([[
    varint(%d)
    if not %s(%s, v, depth) then return false end
]]):format(f.tag, w, F)
    else
      out[#out + 1] = ([[
    local mark = pos()
    varint(%d)
    local ok, zero = %s(%s, v, depth)
    if not ok then return false end
    if zero then rewind(mark) end
]]):format(f.tag, w, F)
    end
    out[#out + 1] = "  end\n"
  end
  out[#out + 1] = "  return true\nend\n"
  local chunk = loadstring(table.concat(out), "=pb.encode")
  if not chunk then
    return decline  -- the full encoder takes this type
  end
  return chunk(getmetatable, type, varint, W, openLength, closeLength, mapField, packedField, E,
    pos, rewind, fields)
end

local function rebuild()
  for k in pairs(E) do E[k] = nil end
  for name, d in pairs(descs) do
    if type(name) == "string" and E[d] == nil then
      E[d] = generate(d)
    end
  end
  built = descs[1]
end

-- pb.encode: the fast path, or the full encoder for everything it declines
-- (and for every error, which that one names with its field path).
return function(name, t)
  if descs[1] ~= built then rebuild() end
  local d = descs[name]
  if d ~= nil and type(t) == "table" then
    n = 0
    local ok = E[d](t, 0)
    if cap > 1048576 then
      -- A one-off large message does not keep its buffer.
      local out = ok and ffi.string(buf, n) or nil
      cap = 4096
      buf = ffi.new("uint8_t[?]", cap)
      if ok then return out end
    elseif ok then
      return ffi.string(buf, n)
    end
  end
  return slow(name, t)
end
)lua";

}  // namespace pc::pb
