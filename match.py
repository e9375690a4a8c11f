import ipaddress,sys
for line in sys.stdin:
  a,p,n=line.split(); n=int(n)
  a=ipaddress.ip_address(a); p=ipaddress.ip_address(p)
  if a.version!=p.version:
    m=lambda x: x if x.version==6 else ipaddress.IPv6Address('::ffff:'+str(x))
    if p.version==4 and n>=0: n+=96
    a,p=m(a),m(p)
  if n<0: n=p.max_prefixlen
  net=ipaddress.ip_network((p,n),strict=False)
  print(1 if a in net else 0)
