-- An ordered list for scripts that hand lists to the host or take them back
-- (the host converts lists to and from 1-based tables).

List = {}
List.__index = List

function List.New(items)
    local l = setmetatable({ items = {} }, List)
    if items then
        for i = 1, #items do l.items[i] = items[i] end
    end
    return l
end

function List:Add(v) self.items[#self.items + 1] = v end
function List:Count() return #self.items end
function List:Get(i) return self.items[i] end
function List:Clear() self.items = {} end
function List:ToTable() local t = {}; for i = 1, #self.items do t[i] = self.items[i] end; return t end

function List:IndexOf(v)
    for i = 1, #self.items do
        if self.items[i] == v then return i end
    end
    return 0
end

function List:Remove(v)
    local i = self:IndexOf(v)
    if i > 0 then table.remove(self.items, i); return true end
    return false
end

function List:Items() return ipairs(self.items) end

return List
